// The plug-in feature's operations (install, import, uninstall, counters, result
// to vault) and its page state. Views register their redraws in viewHooks.
import { invoke, hasHost, openExternalUrl } from '../app/host';
import { setAppMode } from '../app/app-mode';
import { appState } from '../vault/model';
import { isVaultUnlocked } from '../vault/persistence';
import { openNewItemModal } from '../vault/editor-view';
import { copyToClipboard } from '../tools/clipboard';
import { offerDownload } from '../transfer/files';
import { showAppConfirm } from '../util/dialogs';
import { escapeHtml } from '../util/escape';
import { showToast } from '../util/toast';
import { PACK_FILE_NAME, PLUGIN_TEXTS, packagePath, pluginCatalogue, pluginOnlineBase, vaultTypeForCategory } from './catalogue';
import { parsePackageText } from './packages';
import { errorText, evaluateAndPersistPluginPkg, installPluginPackObject, pluginHooks, pluginRegistry, type InstalledPlugin } from './loader';
import { fetchRemoteTextResilient, removeStoredPackage } from './store';
import type { FrameMessage } from './sandbox';

export const pluginState = {
  currentActiveInstalledPluginId: '' as string,
  currentMarketFilterMode: 'all' as 'all' | 'installed' | 'available',
  currentMarketCategory: 'all',
  currentInstalledNavQuery: '',
  pluginInstallingSet: new Set<string>(),
  installingAll: false,
};

export const viewHooks = {
  redrawMarket: () => {},
  redrawWorkbench: () => {},
  redrawCounters: () => {},
  openMarket: (_search?: string) => {},
  /** The workbench's active frame, whose requests are honoured. */
  activeFrame: (): HTMLIFrameElement | null => null,
};

/** After any change of the registry: counters, the market grid, and the workbench in tools mode. */
export function afterRegistryChange(): void {
  viewHooks.redrawCounters();
  viewHooks.redrawMarket();
  if (appState.currentAppMode === 'tools') viewHooks.redrawWorkbench();
}
pluginHooks.changed = afterRegistryChange;

export async function installPluginOnline(pluginId: string): Promise<void> {
  if (pluginState.pluginInstallingSet.has(pluginId)) return;
  pluginState.pluginInstallingSet.add(pluginId);
  viewHooks.redrawMarket();
  try {
    const text = await fetchRemoteTextResilient(pluginOnlineBase() + packagePath(pluginId));
    const plugin = await evaluateAndPersistPluginPkg(parsePackageText(text), text, true);
    afterRegistryChange();
    showToast(PLUGIN_TEXTS.installed(plugin.name || plugin.id));
  } catch (err) {
    showToast(PLUGIN_TEXTS.installFailed(errorText(err)));
  } finally {
    pluginState.pluginInstallingSet.delete(pluginId);
    viewHooks.redrawMarket();
  }
}

export async function installAllPluginsOnline(): Promise<void> {
  if (pluginState.installingAll) return;
  pluginState.installingAll = true;
  viewHooks.redrawMarket();
  try {
    const text = await fetchRemoteTextResilient(`${pluginOnlineBase()}/packages/${PACK_FILE_NAME}`);
    const count = await installPluginPackObject(parsePackageText(text));
    showToast(PLUGIN_TEXTS.installedAll(count));
  } catch (err) {
    showToast(PLUGIN_TEXTS.installAllFailed(errorText(err)));
  } finally {
    pluginState.installingAll = false;
    viewHooks.redrawMarket();
  }
}

export function triggerImportPluginFileDialog(): void {
  let input = document.getElementById('pluginFileImportInput') as HTMLInputElement | null;
  if (!input) {
    input = document.createElement('input');
    input.type = 'file';
    input.id = 'pluginFileImportInput';
    input.accept = '.json,.tqplugin.json';
    input.multiple = true;
    input.hidden = true;
    input.addEventListener('change', () => {
      const files = Array.from(input!.files ?? []);
      input!.value = '';
      void handlePluginFileInputSelect(files);
    });
    document.body.appendChild(input);
  }
  input.click();
}

export async function handlePluginFileInputSelect(files: File[]): Promise<void> {
  let total = 0;
  for (const file of files) {
    try {
      total += await installPluginPackObject(parsePackageText(await file.text()));
    } catch (err) {
      showToast(PLUGIN_TEXTS.importFailed(file.name, errorText(err)));
    }
  }
  if (total > 0) showToast(PLUGIN_TEXTS.imported(total));
}

export async function uninstallInstalledPlugin(pluginId: string): Promise<void> {
  const name = pluginRegistry.get(pluginId)?.name || pluginId;
  await removeStoredPackage(pluginId);
  pluginRegistry.delete(pluginId);
  if (pluginState.currentActiveInstalledPluginId === pluginId) pluginState.currentActiveInstalledPluginId = '';
  afterRegistryChange();
  showToast(PLUGIN_TEXTS.uninstalled(name));
}

export function uninstallCurrentActivePlugin(): Promise<void> {
  const id = pluginState.currentActiveInstalledPluginId;
  return id ? uninstallInstalledPlugin(id) : Promise.resolve();
}

export function openOfficialPluginWebsite(): void {
  void openExternalUrl(`${pluginOnlineBase()}/`);
}

// ---- requests from the active plug-in's frame -------------------------------------

let askingToSave = false;

/** A tool's result for the vault: only after the user agrees. */
async function saveResultToVault(plugin: InstalledPlugin, title: string, category: string, value: string): Promise<void> {
  if (askingToSave) return;
  askingToSave = true;
  let allowed = false;
  try {
    const preview = value.length > 600 ? `${value.slice(0, 600)}…` : value;
    allowed = await showAppConfirm({
      title: PLUGIN_TEXTS.saveAskTitle,
      subtitle: plugin.name || plugin.id,
      message: escapeHtml(PLUGIN_TEXTS.saveAskText(plugin.name || plugin.id)),
      details: `${escapeHtml(title || '（无标题）')}\n${escapeHtml(preview)}`,
      confirmText: PLUGIN_TEXTS.saveAllow,
      cancelText: PLUGIN_TEXTS.saveDeny,
    });
  } finally {
    askingToSave = false;
  }
  if (!allowed) return;
  // Results can be secrets (generated passwords): the copy clears itself like any sensitive copy.
  if (value) await copyToClipboard(value, true, null, true).catch(() => false);
  if (!isVaultUnlocked()) {
    showToast(PLUGIN_TEXTS.lockedCopied);
    return;
  }
  setAppMode('vault');
  openNewItemModal(vaultTypeForCategory(category));
  const titleInput = document.getElementById('editorTitleInput') as HTMLInputElement | null;
  const notesInput = document.getElementById('editorNotesInput') as HTMLTextAreaElement | null;
  if (titleInput && title) titleInput.value = title;
  if (notesInput && value) notesInput.value = value;
  showToast(PLUGIN_TEXTS.filledEditor);
}

/** Requests count only from the frame on screen, while the user is working in it. */
export function handleFrameRequest(plugin: InstalledPlugin, frame: HTMLIFrameElement, msg: FrameMessage): void {
  if (viewHooks.activeFrame() !== frame || document.activeElement !== frame) return;
  switch (msg.type) {
    case 'copy': return void copyToClipboard(msg.text, false);
    case 'save-to-vault': return void saveResultToVault(plugin, msg.title, msg.category, msg.value);
    case 'download': return offerDownload(msg.name.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '_') || 'download', msg.bytes, msg.mime);
    case 'switch-tool': return void openInstalledPluginHook.open(msg.id);
    default:
  }
}

/** The workbench's open operation, set by the workbench view. */
export const openInstalledPluginHook = { open: (_id: string) => {} };

/** Catalogue length for the counters. */
export const catalogueLength = (): number => pluginCatalogue().length;

export const insideHost = hasHost;
export { invoke };
