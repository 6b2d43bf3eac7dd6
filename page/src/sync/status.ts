// The texts that show the sync mode: top-bar badge, account menu, account card,
// the settings dialog's banner and card subtitles. DOM-free.
import { baseWithoutScheme, DESKTOP_DEFAULT_SYNC_BASE, isOfficialSyncBase, OFFICIAL_SYNC_HOST, type SyncMode } from './modes';
import { desktopClientPrefs, getEffectiveSyncMode, isDesktopCloudLoggedIn, syncState } from './session';
import { desktopCloudDisplayName, isDesktopAutoCloudSyncEnabled, selfHostDisplay } from './mode-actions';
import { detectCloudDriveLabel, getDesktopMirrorPath } from './mirror';

export type BadgeColour = 'slate' | 'emerald' | 'amber' | 'indigo' | 'sky';

export interface TopBarStatus {
  buttonLabel: string;
  badge: string;
  colour: BadgeColour;
  tooltip: string;
}

export function topBarSyncStatus(localVaultPath: string): TopBarStatus {
  const buttonLabel = syncState.remoteSyncRunning ? '同步中...' : '同步设置';
  const loggedIn = isDesktopCloudLoggedIn();
  switch (getEffectiveSyncMode()) {
    case 'official_cloud':
      return loggedIn
        ? { buttonLabel, badge: '砚舟服务器', colour: 'emerald', tooltip: `当前生效：砚舟官方服务器 (${DESKTOP_DEFAULT_SYNC_BASE} · 账号 ${desktopCloudDisplayName()})` }
        : { buttonLabel, badge: '砚舟服务器·待登录', colour: 'amber', tooltip: '当前选择：砚舟官方服务器（请登录通行证以激活云同步）' };
    case 'self_hosted':
      return {
        buttonLabel,
        badge: loggedIn ? '自建地址' : '自建地址·待登录',
        colour: loggedIn ? 'indigo' : 'amber',
        tooltip: `当前生效：自建同步服务器 (${selfHostDisplay() || '待配置地址'})`,
      };
    case 'cloud_drive': {
      const path = getDesktopMirrorPath();
      const label = detectCloudDriveLabel(path);
      return path
        ? { buttonLabel, badge: label, colour: 'sky', tooltip: `当前生效：${label}实时镜像 (${path})` }
        : { buttonLabel, badge: '网盘镜像·待选目录', colour: 'amber', tooltip: '当前选择：网盘镜像同步（请选择网盘同步文件夹）' };
    }
    default:
      return { buttonLabel, badge: '纯本地', colour: 'slate', tooltip: `当前生效：纯本地离线模式（仅加密保存在本机 ${localVaultPath}）` };
  }
}

/** The mode badge of the account menu. */
export function accountMenuSyncBadge(): string {
  const mode = getEffectiveSyncMode();
  if (mode === 'official_cloud') return '砚舟服务器';
  if (mode === 'self_hosted') return '自建服务';
  if (mode === 'cloud_drive') {
    const path = getDesktopMirrorPath();
    return !path || path.toLowerCase().includes('webdav') ? 'WebDAV' : detectCloudDriveLabel(path);
  }
  return '纯本地';
}

/** The account card's "当前生效同步模式" line. */
export function accountCardSyncLine(): string {
  const mode = getEffectiveSyncMode();
  if (mode === 'official_cloud') return `砚舟官方服务器 (${OFFICIAL_SYNC_HOST})`;
  if (mode === 'self_hosted') return `自建服务器 (${baseWithoutScheme(syncState.desktopCloud.base)})`;
  if (mode === 'cloud_drive') return `${detectCloudDriveLabel(getDesktopMirrorPath())}镜像`;
  return '纯本地离线存储';
}

export interface BannerTexts {
  title: string;
  description: string;
  status: string;
  subtitle: string;
  ready: boolean;
}

export function syncBannerTexts(localVaultPath: string): BannerTexts {
  const loggedIn = isDesktopCloudLoggedIn();
  const last = syncState.desktopCloud.lastSyncAt;
  switch (getEffectiveSyncMode()) {
    case 'official_cloud':
      return {
        title: `砚舟官方云服务器 (${OFFICIAL_SYNC_HOST})`,
        description: loggedIn
          ? `已连接 ${DESKTOP_DEFAULT_SYNC_BASE} · 登录通行证：${desktopCloudDisplayName()} · ${isDesktopAutoCloudSyncEnabled() ? '保存后自动加密同步已开启' : '手动触发同步'}`
          : `目标节点 ${DESKTOP_DEFAULT_SYNC_BASE} · 尚未登录账号，请先登录通行证以激活云端同步`,
        status: loggedIn ? '● 官方云端已连接' : '○ 待登录通行证',
        subtitle: last ? `最近同步 ${last}` : '多端零知识互通',
        ready: loggedIn,
      };
    case 'self_hosted': {
      const host = selfHostDisplay();
      return {
        title: '自建私有同步服务器',
        description: host
          ? `自建地址：${host} · ${loggedIn ? `已登录账号：${desktopCloudDisplayName()}` : '待登录自建节点账号'}`
          : '尚未填写私有同步服务器地址，请在下方输入并保存您的自建服务地址',
        status: !host ? '○ 待配置服务器地址' : loggedIn ? '● 自建节点已就绪' : '○ 待登录自建节点',
        subtitle: last ? `最近同步 ${last}` : '私有化自主可控',
        ready: !!host && loggedIn,
      };
    }
    case 'cloud_drive': {
      const path = getDesktopMirrorPath();
      const label = detectCloudDriveLabel(path);
      return {
        title: `网盘 / 目录镜像同步（${label}）`,
        description: path
          ? `镜像目录：${path} · ${desktopClientPrefs.autoMirrorSync !== false ? '每次本机保存自动同步写入网盘' : '手动同步至网盘'}`
          : '尚未选择网盘同步文件夹，请在下方一键选用检测到的网盘或浏览选择目录',
        status: path ? `● ${label}已关联` : '○ 待选择网盘目录',
        subtitle: '不经第三方密码服务器',
        ready: !!path,
      };
    }
    default:
      return {
        title: '纯本地离线模式',
        description: `仅加密存储于本机：${localVaultPath} · 不向任何远程服务器或外部网盘自动传输`,
        status: '● 100% 本地物理隔离',
        subtitle: '零网络请求外发',
        ready: true,
      };
  }
}

export function syncCardSubtitle(mode: SyncMode): string {
  if (mode === 'pure_local') return '仅存本机 data 目录，零网络请求';
  if (mode === 'official_cloud') {
    return isDesktopCloudLoggedIn() && isOfficialSyncBase(syncState.desktopCloud.base)
      ? `已登录 ${desktopCloudDisplayName()} · ${OFFICIAL_SYNC_HOST}`
      : `官方 ${OFFICIAL_SYNC_HOST} 零知识云，多端互通`;
  }
  if (mode === 'self_hosted') {
    const host = selfHostDisplay();
    return host ? `地址: ${host}` : '连接私有部署服务器，自主可控';
  }
  const path = getDesktopMirrorPath();
  return path ? `已选 ${detectCloudDriveLabel(path)}` : 'OneDrive / 坚果云 / 百度云 / NAS';
}

/** The server panel's account line. */
export function serverAccountLine(): string {
  const cloud = syncState.desktopCloud;
  const host = baseWithoutScheme(cloud.base);
  if (!isDesktopCloudLoggedIn()) return `未登录（当前节点：${host}）。请先登录通行证账号以开启远程加密同步。`;
  const name = desktopCloudDisplayName();
  const account = cloud.account.trim();
  return `✅ 已登录通行证：${name}${account && account !== name ? ` (${account})` : ''} · 节点 ${host}`;
}
