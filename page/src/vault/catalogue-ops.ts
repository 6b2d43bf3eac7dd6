// Creating and deleting custom item types (prompt and confirm dialogs).
import { markItemsChanged } from './changes';
import { getAllDesktopItemTypes, makeCustomItemType, splitCustomFieldLabels } from './catalogue';
import { appState } from './model';
import { persistVaultItemsToExeDir } from './persistence';
import { showAppConfirm, showAppPrompt } from '../util/dialogs';
import { showToast } from '../util/toast';
import { renderVaultViews } from '../app/vault-views';
import { escapeHtml } from '../util/escape';

/** The item editor registers here to refill its type menu with a new type selected. */
let editorTypeRefresher: ((typeId: string) => void) | null = null;
export function setEditorTypeRefresher(fn: (typeId: string) => void): void {
  editorTypeRefresher = fn;
}

export async function openCustomTypeCreatePrompt(fromItemModal = false): Promise<void> {
  const rawName = await showAppPrompt({
    title: '新建自定义凭据类型',
    subtitle: '在内置 22 种凭据类型之外扩展专属结构模板',
    label: '🏷️ 请输入新建的凭据类型名称（例如：游戏账号 / 政务社保 / 门禁卡）：',
    placeholder: '例如：游戏通行证 / 税务UKey / 校园卡',
    isPassword: false,
  });
  if (rawName == null) return;
  const name = rawName.trim();
  if (!name) return showToast('⚠️ 凭据类型名称不能为空');
  if (getAllDesktopItemTypes().some((t) => t.title === name)) return showToast('⚠️ 该凭据类型已存在');
  const answer = await showAppPrompt({
    title: '配置专属字段（可选）',
    subtitle: '多个字段用逗号分隔，留空则默认包含「网址、账号、密码」',
    label: '📝 自定义字段名称列表：',
    defaultValue: '网址/平台, 账号/ID, 登录密码, 绑定手机/邮箱',
    isPassword: false,
  });
  const type = makeCustomItemType(name, splitCustomFieldLabels(answer));
  appState.customItemTypes = [...appState.customItemTypes, type];
  await persistVaultItemsToExeDir();
  renderVaultViews();
  if (fromItemModal && editorTypeRefresher) editorTypeRefresher(type.id);
  showToast(`✅ 已新建凭据类型「${name}」`);
}

export async function deleteCustomItemType(typeId: string): Promise<void> {
  const type = appState.customItemTypes.find((t) => t.id === typeId);
  if (!type) return;
  const inUse = appState.vaultItems.filter((i) => !i.isDeleted && i.type === typeId).length;
  const ok = await showAppConfirm({
    title: '删除自定义凭据类型',
    subtitle: inUse > 0 ? `当前有 ${inUse} 条凭据使用该类型，删除后将转为「登录信息」` : '该自定义类型下暂无凭据',
    mainText: `确定要删除自定义凭据类型「${escapeHtml(type.title)}」吗？`,
    confirmText: '确认删除',
    isDanger: true,
  });
  if (!ok) return;
  if (inUse > 0) {
    const retyped = appState.vaultItems.filter((i) => i.type === typeId);
    for (const item of retyped) item.type = 'login';
    markItemsChanged(retyped.map((i) => i.id));
  }
  appState.customItemTypes = appState.customItemTypes.filter((t) => t.id !== typeId);
  if (appState.currentViewCategory === typeId) appState.currentViewCategory = 'all';
  await persistVaultItemsToExeDir();
  renderVaultViews();
  showToast(`🗑️ 已移除自定义类型「${type.title}」`);
}
