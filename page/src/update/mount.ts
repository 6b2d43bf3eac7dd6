// Wires the update card, the About and help dialogs into the page once at start-up.
import { registerTitlebarAction } from '../app/titlebar';
import { openHelpDocsModal } from './help-view';
import { openCompanyModal, wireUpdateViews } from './update-view';

export { scheduleDesktopTelemetryAndUpdates } from './update-check';

export function mountUpdateFeatures(): void {
  wireUpdateViews();
  registerTitlebarAction('about', openCompanyModal);
  registerTitlebarAction('open-help', () => openHelpDocsModal());
}
