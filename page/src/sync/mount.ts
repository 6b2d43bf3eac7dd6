// Wires the sync features into the page once at start-up.
import { setAccountIdentitySource } from '../presets/absorb';
import { mountMirrorSync } from './mirror-actions';
import { mountSyncSettings } from './settings-view';
import { syncState } from './session';

export function mountSyncFeatures(): void {
  mountSyncSettings();
  mountMirrorSync();
  // The account's own addresses join the presets with the label "云端通行证".
  setAccountIdentitySource(() => {
    const c = syncState.desktopCloud;
    return c.token || c.email || c.phone || c.account || c.username ? { ...c } : null;
  });
}
