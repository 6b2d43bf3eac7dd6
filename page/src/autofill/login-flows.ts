// One-click login: open an item's site and get its credentials into the login
// form, through the browser extension when it is connected (a bridge hand-off)
// and by typing them otherwise. The password always goes to the clipboard first
// (cleared after 30 s), so the user can paste it whatever happens.
import { hasHost, invoke, openExternalUrl } from '../app/host';
import { copyToClipboard } from '../tools/clipboard';
import { computeTotpCode } from '../tools/totp';
import { showToast } from '../util/toast';
import { extractPrimaryPassword, extractPrimaryUrl, extractPrimaryUsername, extractTotpSecret, findVaultItem } from '../vault/model';
import { buildAutofillBridgeUrl } from './bridge-token';
import { getFreshExtensionBridgeStatus } from './bridge-status';
import { detectWebsiteBrandMeta } from './site-recognition';
import { LOGIN_TEXTS } from './texts';

export type LaunchMode = 'smart' | 'open_only';
export type TypingSequence = 'switch_full' | 'switch_user_next' | 'switch_pass_submit';

export const LAUNCH_TYPING_DELAY_MS = 2600;
export const SWITCH_TYPING_DELAY_MS = 480;

/** The current code of a key; the key itself when the page cannot use it (the host tries then). */
export async function resolveTotpCodeForBridge(totpSecret: string): Promise<string> {
  if (!totpSecret) return '';
  try {
    const result = await computeTotpCode(totpSecret);
    if (result) return result.code.trim();
  } catch {
    // the host derives it
  }
  return totpSecret.trim();
}

/** Queues a hand-off; its id, or '' when the host did not take it. */
async function dispatchHandoff(args: Record<string, unknown>): Promise<string> {
  try {
    const id = await invoke('dispatch_extension_handoff', args);
    return typeof id === 'string' ? id : '';
  } catch (err) {
    console.error(err);
    return '';
  }
}

function credentialsOf(itemId: string) {
  const item = findVaultItem(itemId);
  if (!item) return null;
  return {
    item,
    url: extractPrimaryUrl(item),
    username: extractPrimaryUsername(item),
    password: extractPrimaryPassword(item),
    totpKey: extractTotpSecret(item),
  };
}

export async function launchWebsiteWithAutofill(itemId: string, mode: LaunchMode = 'smart', ev?: Event): Promise<void> {
  ev?.stopPropagation();
  const c = credentialsOf(itemId);
  if (!c) return;
  const { url, username, password } = c;
  if (!url) return showToast(LOGIN_TEXTS.noUrl);
  const site = detectWebsiteBrandMeta(url, c.item.title);
  if (password) await copyToClipboard(password, true, null, true);
  else if (username) await copyToClipboard(username, false, null, true);

  if (mode === 'open_only') {
    await openExternalUrl(url);
    return showToast(LOGIN_TEXTS.openedOnly(site.brandName, !!password));
  }
  const status = await getFreshExtensionBridgeStatus();
  const inHost = hasHost();
  const hasCredentials = !!(username || password);
  if (status.online && inHost && hasCredentials) {
    const totp = await resolveTotpCodeForBridge(c.totpKey);
    const id = await dispatchHandoff({ url, username, password, totp, mode: 'launch', autoSubmit: true, focusBrowser: false });
    // A hand-off the host did not take reaches no extension: type instead.
    if (id) {
      await openExternalUrl(buildAutofillBridgeUrl(url, id));
      return showToast(LOGIN_TEXTS.handedOff(site.brandName));
    }
  }
  await openExternalUrl(url);
  if (inHost && hasCredentials) {
    const sequence = site.isTwoStepLogin ? 'launch_user_next' : 'launch_full';
    invoke('autotype_credentials', { url, username, password, sequence, delayMs: LAUNCH_TYPING_DELAY_MS, skipOpen: true })
      .catch((err) => console.error(err));
    return showToast(site.isTwoStepLogin ? LOGIN_TEXTS.typingTwoStep(site.brandName) : LOGIN_TEXTS.typingFull(site.brandName));
  }
  showToast(LOGIN_TEXTS.openedPlain(site.brandName, !!password));
}

export async function triggerSmartFillActiveTab(itemId: string, ev?: Event): Promise<void> {
  ev?.stopPropagation();
  const c = credentialsOf(itemId);
  if (!c) return;
  const { url, username, password } = c;
  if (!username && !password) return showToast(LOGIN_TEXTS.nothingToFill);
  if (password) await copyToClipboard(password, true, null, true);
  const status = await getFreshExtensionBridgeStatus();
  if (status.online && hasHost()) {
    const totp = await resolveTotpCodeForBridge(c.totpKey);
    const id = await dispatchHandoff({ url, username, password, totp, mode: 'fill_active_tab', autoSubmit: true, focusBrowser: true });
    if (id) return showToast(LOGIN_TEXTS.filledByExtension);
  }
  await triggerBrowserAutoType(itemId, 'switch_full');
}

export async function triggerBrowserAutoType(itemId: string, sequence: TypingSequence = 'switch_full', ev?: Event): Promise<void> {
  ev?.stopPropagation();
  const c = credentialsOf(itemId);
  if (!c) return;
  const { username, password } = c;
  if (!hasHost()) {
    if (sequence === 'switch_user_next' && username) await copyToClipboard(username, false);
    else if (password) await copyToClipboard(password, true);
    return;
  }
  if (sequence === 'switch_user_next' && password) await copyToClipboard(password, true, null, true);
  try {
    await invoke('autotype_credentials', { url: null, username, password, sequence, delayMs: SWITCH_TYPING_DELAY_MS, skipOpen: true });
  } catch (err) {
    console.error(err);
    if (password) await copyToClipboard(password, true, null, true);
    return showToast(LOGIN_TEXTS.typingFailed);
  }
  showToast(sequence === 'switch_user_next' ? LOGIN_TEXTS.typedUserNext
    : sequence === 'switch_pass_submit' ? LOGIN_TEXTS.typedPassSubmit : LOGIN_TEXTS.typedFull);
}
