// What the window reports about downloads the page started: where each one landed,
// or why it did not. Other hosts (a browser) save downloads themselves and say nothing.
import { onHostEvent } from '../app/host';
import { showAppNotice } from '../util/dialogs';
import { escapeHtml } from '../util/escape';
import { iconHtml } from '../util/icons';
import { showToast } from '../util/toast';

export function watchDownloads(): void {
  onHostEvent<{ path?: string }>('download.finished', (data) => showToast(`📥 已保存到下载文件夹：${data?.path ?? ''}`));
  onHostEvent<{ path?: string; name?: string; error?: string }>('download.failed', (data) =>
    showAppNotice({
      title: '下载未能保存',
      subtitle: '系统下载失败',
      iconBadgeClass: 'bg-rose-500/15 text-rose-600 dark:text-rose-400',
      iconHtml: iconHtml('alert-triangle', 'w-5 h-5'),
      mainText: escapeHtml(`${data?.path || data?.name || '文件'} 未能写入下载文件夹：${data?.error ?? ''}`),
      securityTip: '可在导出对话框中重新导出该文件。',
    }),
  );
}
