// Switching between the vault, the plug-in workbench and the identity centre.
import { appState } from '../vault/model';
import { isVaultUnlocked } from '../vault/persistence';
import { showView } from './layout';
import { renderIdentityCount, renderTitlebarMode } from './titlebar';
import { renderVaultViews } from './vault-views';
import { escapeHtml } from '../util/escape';

// The unlock overlay registers itself (it also switches modes, so it can't be imported here).
const gate = { show: () => {}, hide: () => {} };
export function registerUnlockGate(show: () => void, hide: () => void): void {
  gate.show = show;
  gate.hide = hide;
}

const modeRenderers: Partial<Record<'tools' | 'identities', () => void>> = {};

/** The workbench and identity-centre modules register their renderers here. */
export function registerModeRenderer(mode: 'tools' | 'identities', render: () => void): void {
  modeRenderers[mode] = render;
}

function renderModePlaceholder(mode: 'tools' | 'identities'): void {
  const el = document.getElementById(mode === 'tools' ? 'tools-view' : 'identities-view');
  if (!el) return;
  const text = mode === 'tools' ? '尚未安装插件' : `常用身份共 ${appState.identityPresets.emails.length + appState.identityPresets.phones.length + appState.identityPresets.usernames.length} 项`;
  el.innerHTML = `<div class="p-8 text-sm theme-text-secondary">${escapeHtml(text)}</div>`;
}

export function setAppMode(mode: string, opts: { skipGate?: boolean } = {}): void {
  const next = mode === 'tools' || mode === 'identities' ? mode : 'vault';
  appState.currentAppMode = next;
  showView(next);
  renderTitlebarMode();
  renderIdentityCount();
  if (next === 'tools' || next === 'identities') (modeRenderers[next] ?? (() => renderModePlaceholder(next)))();
  else renderVaultViews();
  // Plug-ins stay usable while locked; the other two views need the vault.
  if (next === 'tools') gate.hide();
  else if (!isVaultUnlocked() && appState.desktopStorageInitialized && !opts.skipGate) gate.show();
}
