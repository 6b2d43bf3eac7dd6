// The window's layout check, shared by both end-to-end lanes: the controls a user
// cannot do without must be on screen and not covered at every allowed size.
export const WINDOW_SIZES = [[1024, 680], [1380, 900], [1920, 1080]];

export const ESSENTIAL_CONTROLS = {
  'minimise button': '[data-action="win-minimize"]',
  'maximise button': '[data-action="win-maximize"]',
  'close button': '[data-action="win-close"]',
  'quick search': '[data-action="quick-search"]',
  'list search box': '#vaultSearchInput',
  'lock button': '#sidebarFooter [data-action="lock"]',
  'save button': '#sidebarFooter [data-action="save-now"]',
  'master password button': '#sidebarFooter [data-action="master-password"]',
  'export button': '#sidebarFooter [data-action="export"]',
  'auto-lock button': '#sidebarFooter [data-action="auto-lock"]',
};

/**
 * Runs in the page: what is wrong with the layout, as a list of texts (empty when
 * nothing). A control counts as covered when the topmost element at its centre is
 * neither the control nor inside it.
 */
export function findLayoutProblems({ controls, minDragWidth }) {
  const problems = [];
  for (const [name, selector] of Object.entries(controls)) {
    const el = document.querySelector(selector);
    if (!el) {
      problems.push(`${name}: missing`);
      continue;
    }
    const r = el.getBoundingClientRect();
    if (r.width < 4 || r.height < 4) problems.push(`${name}: not shown (${r.width}×${r.height})`);
    else if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
      problems.push(`${name}: outside the window (${Math.round(r.left)},${Math.round(r.top)} – ${Math.round(r.right)},${Math.round(r.bottom)})`);
    } else {
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (!hit || !(hit === el || el.contains(hit))) problems.push(`${name}: covered by ${hit ? hit.outerHTML.slice(0, 100) : 'nothing'}`);
    }
  }
  const drag = document.querySelector('.tb-drag-area');
  const dragWidth = drag ? drag.getBoundingClientRect().width : 0;
  if (dragWidth < minDragWidth) problems.push(`title bar drag area only ${Math.round(dragWidth)} px wide`);
  return problems;
}
