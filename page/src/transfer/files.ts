// Getting an export out: the host writes it into the exports folder, and the page
// offers the same content as a download (the window saves it into the downloads folder).
import { hasHost, invoke } from '../app/host';

/** The path the host saved to, or '' without a host or when it failed (logged). */
export async function saveExportThroughHost(filename: string, content: string): Promise<string> {
  if (!hasHost()) return '';
  try {
    return (await invoke<string>('save_vault_export_file', { filename, content, targetDir: null })) || '';
  } catch (err) {
    console.error('export not saved by the host:', err);
    return '';
  }
}

const REVOKE_AFTER_MS = 60_000;

/** Offers `content` as a file download named `filename`. */
export function offerDownload(filename: string, content: BlobPart, type: string): void {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The engine reads the blob after the click returns; revoke well after.
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}
