// Wires import and export into the page once at start-up: the title-bar actions
// every other region (list, sidebar, detail, sync settings) runs by name.
import { registerTitlebarAction } from '../app/titlebar';
import { mountImportDialog, openImportModal, setIdentityCentreOpener } from './import-view';
import { watchDownloads } from './download-events';
import { exportEmergencyKitHtml, exportEncryptedTqvault, exportVaultData, openVaultExportModal } from './export-view';

export function mountTransfer(openIdentityCentre: () => void): void {
  mountImportDialog();
  watchDownloads();
  setIdentityCentreOpener(openIdentityCentre);
  registerTitlebarAction('open-import', () => openImportModal());
  registerTitlebarAction('open-export', openVaultExportModal);
  registerTitlebarAction('export-json', () => void exportVaultData('json'));
  registerTitlebarAction('export-csv', () => void exportVaultData('csv'));
  registerTitlebarAction('export-encrypted-backup', () => void exportEncryptedTqvault());
  registerTitlebarAction('export-emergency-kit', exportEmergencyKitHtml);
}
