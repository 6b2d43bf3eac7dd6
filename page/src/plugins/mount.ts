// Wires the plug-in feature into the page: the title bar's market button, the
// "tools" mode, quick search, and loading the stored plug-ins at start-up.
import { registerModeRenderer } from '../app/app-mode';
import { registerTitlebarAction } from '../app/titlebar';
import { setQuickSearchPlugins } from '../quick-search/quick-search-view';
import { pluginCatalogue } from './catalogue';
import { initInstalledPluginsOnBoot, pluginRegistry } from './loader';
import { listStoredPackages } from './store';
import { syncInstalledPluginHeaderVisibility, openPluginMarketplaceModal } from './market-view';
import { openInstalledPlugin, refreshActiveFrameTheme, renderInstalledPluginsWorkbench } from './workbench-view';

export function mountPlugins(): void {
  registerTitlebarAction('open-plugin-market', () => openPluginMarketplaceModal());
  registerModeRenderer('tools', renderInstalledPluginsWorkbench);
  setQuickSearchPlugins({
    installed: () => [...pluginRegistry.values()].map((p) => ({ id: p.id, name: p.name || p.id, description: p.desc })),
    catalogue: () => pluginCatalogue().map((e) => ({ id: e.id, name: e.name, description: e.desc })),
    openInstalled: openInstalledPlugin,
    openMarket: (id) => openPluginMarketplaceModal(id),
  });
  new MutationObserver(refreshActiveFrameTheme).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  syncInstalledPluginHeaderVisibility();
  // Not awaited: start-up never waits for plug-ins.
  void listStoredPackages().then(initInstalledPluginsOnBoot);
}
