// The page frame: title bar, the three views (vault, tools, identities) and the
// three named regions of the unlocked vault. Region owners draw into
// #vault-sidebar, #vault-list and #vault-detail through registerVaultView.
import { appState } from '../vault/model';
import { escapeHtml } from '../util/escape';
import { mountTitlebar } from './titlebar';
import { mountDialogs } from '../util/dialogs';
import { registerVaultView } from './vault-views';
import { iconHtml, renderPageIcons } from '../util/icons';

function frameMarkup(): string {
  return `
  <div id="app-frame" class="h-full flex flex-col">
    <header id="titlebar" class="titlebar theme-header flex items-center shrink-0 select-none"></header>
    <main class="flex-1 min-h-0 relative">
      <section id="vault-view" class="h-full flex min-w-0">
        <aside id="vault-sidebar" class="w-64 shrink-0 theme-pane-left border-r theme-border overflow-hidden"></aside>
        <section id="vault-list" class="w-[360px] shrink-0 theme-pane-mid border-r theme-border flex flex-col min-h-0"></section>
        <section id="vault-detail" class="flex-1 min-w-0 theme-pane-right overflow-y-auto"></section>
      </section>
      <section id="tools-view" class="hidden h-full theme-pane-mid overflow-y-auto"></section>
      <section id="identities-view" class="hidden h-full theme-pane-mid overflow-y-auto"></section>
    </main>
  </div>`;
}

/** Shown until the list module registers its own renderer under 'list'. */
function renderListPlaceholder(): void {
  const el = document.getElementById('vault-list');
  if (!el) return;
  const live = appState.vaultItems.filter((i) => !i.isDeleted).length;
  el.innerHTML = `<div class="p-5 text-sm theme-text-secondary">保险库共 <span id="vault-item-count" class="font-semibold theme-text">${live}</span> 个凭据</div>`;
}

function renderSidebarPlaceholder(): void {
  const el = document.getElementById('vault-sidebar');
  if (el) el.innerHTML = '';
}

function renderDetailPlaceholder(): void {
  const el = document.getElementById('vault-detail');
  if (!el) return;
  el.innerHTML = `<div class="h-full flex flex-col items-center justify-center gap-2 theme-text-muted text-sm">${iconHtml('shield-check', 'w-10 h-10')}<span>${escapeHtml('选择左侧凭据查看详情')}</span></div>`;
  renderPageIcons(el);
}

export function mountAppFrame(modeSwitcher: (mode: string) => void): void {
  const app = document.getElementById('app')!;
  app.className = 'h-full';
  app.innerHTML = frameMarkup();
  mountTitlebar(document.getElementById('titlebar')!, modeSwitcher);
  mountDialogs();
  registerVaultView('sidebar', renderSidebarPlaceholder);
  registerVaultView('list', renderListPlaceholder);
  registerVaultView('detail', renderDetailPlaceholder);
}

/** Shows exactly one of the three views. */
export function showView(mode: 'vault' | 'tools' | 'identities'): void {
  for (const [id, m] of [['vault-view', 'vault'], ['tools-view', 'tools'], ['identities-view', 'identities']] as const) {
    const el = document.getElementById(id);
    if (!el) continue;
    el.classList.toggle('hidden', m !== mode);
    if (m === 'vault') el.classList.toggle('flex', m === mode);
  }
}
