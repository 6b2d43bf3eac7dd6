import { invoke } from './host';

async function boot(): Promise<void> {
  const app = document.getElementById('app');
  if (app) app.textContent = 'Tessary';
  await invoke('show_main_window').catch(() => undefined);
}

void boot();
