// The workbench ("tools" mode): the list of installed plug-ins on the left and
// the active plug-in's sandboxed frame on the right.
import { setAppMode } from '../app/app-mode';
import { appState } from '../vault/model';
import { byId } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { showToast } from '../util/toast';
import { PLUGIN_TEXTS, cataloguePosition } from './catalogue';
import { errorText, pluginRegistry, renderInFrame, sendThemeToFrame, startPluginFrame, type InstalledPlugin, type PluginFrame } from './loader';
import {
  catalogueLength, handleFrameRequest, openInstalledPluginHook, openOfficialPluginWebsite, pluginState,
  triggerImportPluginFileDialog, uninstallCurrentActivePlugin, viewHooks,
} from './actions';

let active: PluginFrame | null = null;

const root = () => byId('tools-view');

function sortedPlugins(): InstalledPlugin[] {
  return [...pluginRegistry.values()].sort((a, b) => cataloguePosition(a.id) - cataloguePosition(b.id));
}

function frameMarkup(): string {
  return `<div class="flex h-full min-h-0">
  <aside class="w-64 shrink-0 flex flex-col border-r theme-border theme-pane-left min-h-0">
    <div class="px-3 pt-3 pb-2 flex items-center justify-between">
      <span class="text-sm font-bold theme-text">已安装插件 <span id="pluginNavCount" class="text-xs theme-text-muted">0</span></span>
      <button type="button" data-plugin-action="open-market" class="text-xs px-2 py-1 rounded-md theme-accent-soft">+ 插件市场</button>
    </div>
    <div class="px-3 pb-2"><input id="pluginNavFilter" type="text" placeholder="筛选已装插件..." class="theme-input w-full rounded-lg px-2 py-1.5 text-xs"></div>
    <nav id="pluginNavList" class="flex-1 overflow-y-auto px-2 space-y-0.5"></nav>
    <div class="p-3 space-y-1.5 border-t theme-border">
      <button type="button" data-plugin-action="import" class="w-full text-xs px-2 py-1.5 rounded-lg border theme-border theme-subtle-hover">导入 .tqplugin.json</button>
      <button type="button" data-plugin-action="website" id="pluginWebsiteBtn" class="w-full text-xs px-2 py-1.5 rounded-lg theme-subtle-hover theme-text-secondary"></button>
    </div>
  </aside>
  <section id="pluginPanel" class="flex-1 min-w-0 flex flex-col min-h-0"></section>
</div>`;
}

function ensureFrame(): HTMLElement | null {
  const el = root();
  if (el && !el.querySelector('#pluginPanel')) {
    el.innerHTML = frameMarkup();
    el.addEventListener('click', onClick);
    el.addEventListener('input', onInput);
  }
  return el;
}

export function renderInstalledPluginsNav(): void {
  if (!ensureFrame()) return;
  const list = byId('pluginNavList')!;
  byId('pluginNavCount')!.textContent = String(pluginRegistry.size);
  byId('pluginWebsiteBtn')!.textContent = `🌐 前往官网插件扩展中心 (${catalogueLength()} 款)`;
  const q = pluginState.currentInstalledNavQuery;
  const all = sortedPlugins();
  const shown = all.filter((p) => !q || [p.name, p.id, p.category, p.desc].join(' ').toLowerCase().includes(q));
  if (!all.length) {
    list.innerHTML = `<div class="px-2 py-6 text-center"><p class="text-xs font-semibold theme-text-secondary">暂未安装任何插件</p>
      <p class="text-[11px] theme-text-muted mt-1">请从插件市场在线安装或导入本地扩展包</p></div>`;
    return;
  }
  if (!shown.length) {
    list.innerHTML = '<p class="px-2 py-6 text-center text-xs theme-text-muted">没有匹配的已安装插件</p>';
    return;
  }
  list.innerHTML = shown.map((p) => {
    const on = p.id === pluginState.currentActiveInstalledPluginId;
    return `<button type="button" data-plugin-open="${escapeHtml(p.id)}" class="w-full flex items-center gap-2 px-2 py-1.5 rounded-lg text-left text-xs ${on ? 'theme-accent-soft font-semibold' : 'theme-subtle-hover theme-text'}">
      <span class="shrink-0">${escapeHtml(p.icon || '🧩')}</span><span class="truncate">${escapeHtml(p.name || p.id)}</span></button>`;
  }).join('');
}

function closeActiveFrame(): void {
  active?.dispose();
  active = null;
}

function renderEmptyState(): void {
  closeActiveFrame();
  const panel = byId('pluginPanel');
  if (!panel) return;
  panel.innerHTML = `<div class="m-auto max-w-md text-center p-8">
    <div class="text-4xl mb-3">🧩</div>
    <h2 class="text-base font-bold theme-text">砚舟插件工作台（默认纯净无内置插件）</h2>
    <p class="text-xs theme-text-secondary mt-2 leading-relaxed">工具以插件形式按需安装，每个插件运行在独立沙箱中：不能联网，也不能读取保险库或本机文件；插件想把结果存入保险库时会先征得你的同意。</p>
    <div class="mt-5 flex flex-col gap-2 items-center">
      <button type="button" data-plugin-action="open-market" class="px-4 py-2 rounded-lg text-xs font-semibold bg-blue-600 text-white">打开插件市场（浏览全部 ${catalogueLength()} 款）</button>
      <button type="button" data-plugin-action="import" class="px-4 py-2 rounded-lg text-xs border theme-border theme-subtle-hover">导入本地插件包 (.tqplugin.json)</button>
    </div></div>`;
}

export function renderInstalledPluginsWorkbench(): void {
  if (!ensureFrame()) return;
  viewHooks.redrawCounters();
  renderInstalledPluginsNav();
  if (!pluginRegistry.size) {
    pluginState.currentActiveInstalledPluginId = '';
    renderEmptyState();
    return;
  }
  const current = pluginState.currentActiveInstalledPluginId;
  const target = pluginRegistry.has(current) ? current : sortedPlugins()[0].id;
  if (target === current && active && byId('pluginPanel')?.contains(active.frame)) return;
  openInstalledPlugin(target);
}

export function openInstalledPlugin(pluginId: string): void {
  const plugin = pluginRegistry.get(pluginId);
  if (!plugin) {
    showToast(PLUGIN_TEXTS.notInstalled);
    viewHooks.openMarket(pluginId);
    return;
  }
  if (appState.currentAppMode !== 'tools') {
    pluginState.currentActiveInstalledPluginId = pluginId;
    setAppMode('tools');
    return;
  }
  ensureFrame();
  pluginState.currentActiveInstalledPluginId = pluginId;
  closeActiveFrame();
  const panel = byId('pluginPanel')!;
  panel.innerHTML = `<header class="flex items-center gap-3 px-5 py-3 border-b theme-border shrink-0">
      <span class="text-2xl">${escapeHtml(plugin.icon || '🧩')}</span>
      <div class="flex-1 min-w-0"><h2 class="text-sm font-bold theme-text truncate">${escapeHtml(plugin.name || plugin.id)}</h2>
        <p class="text-[11px] theme-text-muted truncate"><span class="px-1.5 rounded theme-subtle">${escapeHtml(plugin.category || '插件扩展')}</span> ${escapeHtml(plugin.desc)}</p></div>
      <button type="button" data-plugin-action="uninstall" class="text-xs px-2.5 py-1.5 rounded-lg text-red-600 theme-subtle-hover">卸载插件</button>
      <button type="button" data-plugin-action="back" class="text-xs px-2.5 py-1.5 rounded-lg border theme-border theme-subtle-hover">返回保险库</button>
    </header>
    <div id="pluginWorkspace" class="tq-plugin-workbench__body relative" data-plugin-id="${escapeHtml(plugin.id)}"></div>`;
  renderInstalledPluginsNav();
  void startActiveFrame(plugin, byId('pluginWorkspace')!);
}

async function startActiveFrame(plugin: InstalledPlugin, workspace: HTMLElement): Promise<void> {
  let run: PluginFrame;
  try {
    run = await startPluginFrame(plugin.pkg, workspace, (msg) => handleFrameRequest(plugin, run.frame, msg));
  } catch (err) {
    workspace.innerHTML = `<p class="m-5 text-xs text-red-600">${escapeHtml(errorText(err))}</p>`;
    return;
  }
  // Another plug-in was opened meanwhile.
  if (!workspace.isConnected || pluginState.currentActiveInstalledPluginId !== plugin.id) {
    run.dispose();
    return;
  }
  closeActiveFrame();
  active = run;
  try {
    await run.ready;
    if (active === run) renderInFrame(run.frame);
  } catch (err) {
    if (active === run) {
      closeActiveFrame();
      workspace.innerHTML = `<p class="m-5 text-xs text-red-600">${escapeHtml(errorText(err))}</p>`;
    }
  }
}

/** The theme changed: frames get the new variables. */
export function refreshActiveFrameTheme(): void {
  if (active) sendThemeToFrame(active.frame);
}

function onClick(ev: MouseEvent): void {
  const target = ev.target as Element;
  const open = target.closest<HTMLElement>('[data-plugin-open]');
  if (open) return openInstalledPlugin(open.dataset.pluginOpen!);
  const btn = target.closest<HTMLElement>('[data-plugin-action]');
  switch (btn?.dataset.pluginAction) {
    case 'open-market': return viewHooks.openMarket('');
    case 'import': return triggerImportPluginFileDialog();
    case 'website': return openOfficialPluginWebsite();
    case 'uninstall': return void uninstallCurrentActivePlugin();
    case 'back': return setAppMode('vault');
    default:
  }
}

function onInput(ev: Event): void {
  const input = ev.target as HTMLInputElement;
  if (input.id !== 'pluginNavFilter') return;
  filterInstalledPluginsNav(input.value);
}

export function filterInstalledPluginsNav(kw: string): void {
  pluginState.currentInstalledNavQuery = kw.trim().toLowerCase();
  renderInstalledPluginsNav();
}

openInstalledPluginHook.open = openInstalledPlugin;
viewHooks.activeFrame = () => active?.frame ?? null;
viewHooks.redrawWorkbench = renderInstalledPluginsWorkbench;
