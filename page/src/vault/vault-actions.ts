// User actions around the encrypted vault: manual save and changing the master password.
import { invoke } from '../app/host';
import { appState } from './model';
import {
  DEFAULT_VAULT_FILE_LABEL,
  MSG,
  persistDesktopVaultStrict,
  persistState,
  validateDesktopMasterPassword,
} from './persistence';
import { showAppNotice, showAppPrompt } from '../util/dialogs';
import { iconHtml } from '../util/icons';
import { showToast } from '../util/toast';

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err ?? ''));

export async function saveToDefaultDirNow(): Promise<void> {
  let path: string;
  try {
    path = await persistDesktopVaultStrict();
  } catch (err) {
    showToast(MSG.saveFailedToast + errorText(err));
    return;
  }
  showAppNotice({
    title: '数据已成功保存',
    subtitle: '当前 EXE 默认文件夹安全落盘',
    iconBadgeClass: 'bg-emerald-500/15 text-emerald-600 dark:text-emerald-400',
    iconHtml: iconHtml('check-circle-2', 'w-5 h-5'),
    mainText: '保险库已用主口令加密并保存。数据文件里只有密文。',
    details: [
      { label: '条目文件', value: path || persistState.storagePath || DEFAULT_VAULT_FILE_LABEL },
      { label: '保存凭据', value: `${appState.vaultItems.length} 个条目（PBKDF2 60 万次 + AES-256-GCM）` },
      { label: '保管库分类', value: `${appState.customVaults.length} 个安全保管库` },
    ],
    securityTip: '离线零知识加密安全保障，数据仅存放在您的设备上。',
    actionBtnText: '打开数据所在文件夹',
    onAction: () => invoke('open_system_folder', { path: persistState.dataDir }).catch(() => undefined),
  });
}

export async function promptSetDesktopMasterPassword(): Promise<void> {
  if (!persistState.desktopVaultUnlocked) {
    showToast('⚠️ 请先解锁保险库，再修改主口令');
    return;
  }
  const current = await showAppPrompt({
    title: '修改主口令 (第 1/3 步)',
    subtitle: '先验证当前主口令',
    label: '🔑 请输入当前主口令：',
    placeholder: '当前主口令',
  });
  if (current == null) return;
  if (current.trim() !== persistState.desktopMasterPass) {
    showToast('⚠️ 当前主口令不正确，未修改');
    return;
  }
  const next = await showAppPrompt({
    title: '修改主口令 (第 2/3 步)',
    subtitle: '新主口令将用于重新加密整个保险库',
    label: '🔑 请输入新的主口令（至少 10 位，含字母和数字）：',
    placeholder: '新主口令',
  });
  if (next == null) return;
  const rule = validateDesktopMasterPassword(next);
  if (rule) {
    showToast(`⚠️ ${rule}`);
    return;
  }
  const again = await showAppPrompt({
    title: '修改主口令 (第 3/3 步)',
    subtitle: '再次输入，防止输错后无法解锁',
    label: '🔑 请再次输入新的主口令：',
    placeholder: '再次输入新主口令',
  });
  if (again == null) return;
  if (again.trim() !== next.trim()) {
    showToast('⚠️ 两次输入的新主口令不一致，未修改');
    return;
  }
  const old = persistState.desktopMasterPass;
  // The vault may have been locked while the prompts were open.
  if (!persistState.desktopVaultUnlocked) {
    showToast('⚠️ 请先解锁保险库，再修改主口令');
    return;
  }
  persistState.desktopMasterPass = next.trim();
  try {
    await persistDesktopVaultStrict();
    showToast('✅ 主口令已修改，保险库已用新主口令重新加密');
  } catch (err) {
    if (persistState.desktopVaultUnlocked) persistState.desktopMasterPass = old;
    showToast(`⚠️ 修改失败，仍使用原主口令：${errorText(err)}`);
  }
}
