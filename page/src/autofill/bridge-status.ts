// Whether the companion browser extension is in contact with the host's bridge:
// read from the host on demand, every 2400 ms while the page is visible, and
// when the window gains focus. Views follow changes through onBridgeStatusChange.
import { hasHost, invoke } from '../app/host';

export const BRIDGE_STATUS_POLL_MS = 2400;

export const extensionBridgeState = { online: false, version: '', lastCheckedAt: 0 };
let extensionBridgePollTimer: ReturnType<typeof setInterval> | null = null;
let focusBound = false;
const changeListeners: Array<() => void> = [];

export function onBridgeStatusChange(listener: () => void): void {
  changeListeners.push(listener);
}

export interface BridgeStatusRead {
  online: boolean;
  version: string;
}

export async function getFreshExtensionBridgeStatus(): Promise<BridgeStatusRead> {
  if (!hasHost()) return { online: false, version: '' };
  let answer: Record<string, unknown> | null;
  try {
    answer = await invoke<Record<string, unknown> | null>('get_extension_bridge_status');
  } catch {
    return { online: extensionBridgeState.online, version: extensionBridgeState.version };
  }
  const online = answer?.extension_online === true || answer?.extensionOnline === true;
  const version = String(answer?.ext_version || answer?.extVersion || '').trim();
  const changed = online !== extensionBridgeState.online || version !== extensionBridgeState.version;
  extensionBridgeState.online = online;
  extensionBridgeState.version = version;
  extensionBridgeState.lastCheckedAt = Date.now();
  if (changed) {
    for (const listener of changeListeners) {
      try {
        listener();
      } catch (err) {
        console.error(err);
      }
    }
  }
  return { online, version };
}

export function startExtensionBridgeMonitor(): void {
  void getFreshExtensionBridgeStatus();
  if (extensionBridgePollTimer) clearInterval(extensionBridgePollTimer);
  extensionBridgePollTimer = setInterval(() => {
    if (document.visibilityState === 'hidden') return;
    void getFreshExtensionBridgeStatus();
  }, BRIDGE_STATUS_POLL_MS);
  if (!focusBound) {
    focusBound = true;
    window.addEventListener('focus', () => void getFreshExtensionBridgeStatus());
  }
}
