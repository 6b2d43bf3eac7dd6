// What the extension keeps in its own storage: the pairing with the app and,
// for tests, another bridge port. Shared by the background worker and the popup.
export interface Pairing {
  state: 'pending' | 'paired';
  key: string;          // base64 of the shared key
  pairingId?: string;   // while pending
  code?: string;        // while pending: the code the app shows too
  clientId?: string;    // once paired
}

export interface StoredState {
  bridgePort?: number;
  pairing?: Pairing;
  pairingDeclined?: boolean;  // refused, expired or removed in the app: wait for the user to ask again
  appOnline?: boolean;
}

export async function readState(): Promise<StoredState> {
  return (await chrome.storage.local.get(['bridgePort', 'pairing', 'pairingDeclined', 'appOnline'])) as StoredState;
}

export const TEXTS = {
  offline: '未检测到砚舟密码本：请先打开桌面应用',
  pending: '请在砚舟密码本中确认配对，并核对两边显示的配对码一致',
  paired: '已与砚舟密码本配对，点击应用中的条目即可一键登录',
  unpaired: '尚未与砚舟密码本配对',
  pairAgain: '重新配对',
  unpair: '解除配对',
  filledNotice: '砚舟密码本已填入',
} as const;
