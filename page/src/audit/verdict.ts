// The estimator's verdict on one password and the texts shown with it. Kept
// apart from the estimator itself so that views can use them without pulling
// the estimator into the page script.

export interface StrengthVerdict {
  /** 0 (guessed at once) … 4 (very hard); the estimator's own scale. */
  score: number;
  guessesLog10: number;
  /** Rank in the leaked-password list (1 = most common), 0 when not listed. */
  commonRank: number;
}

/** Scores at or below this are weak: fewer than 10^8 guesses. */
export const WEAK_MAX_SCORE = 2;

export function isWeakVerdict(v: StrengthVerdict): boolean {
  return v.score <= WEAK_MAX_SCORE || v.commonRank > 0;
}


export const STRENGTH_LABELS = ['极弱', '很弱', '偏弱', '良好', '极强'] as const;
export type StrengthTone = 'rose' | 'amber' | 'blue' | 'emerald';

export function strengthTone(v: StrengthVerdict): StrengthTone {
  if (v.commonRank > 0 || v.score <= 1) return 'rose';
  if (v.score === 2) return 'amber';
  if (v.score === 3) return 'blue';
  return 'emerald';
}

/** Offline attack on a fast hash, 10^10 guesses a second: the audit's worst case. */
export function crackTimeText(guessesLog10: number): string {
  const seconds = 10 ** (guessesLog10 - 10);
  if (seconds < 1) return '瞬间';
  const steps: Array<[number, string]> = [[60, '秒'], [60, '分钟'], [24, '小时'], [30.4, '天'], [12, '个月'], [100, '年']];
  let value = seconds;
  for (const [size, unit] of steps) {
    if (value < size) return `约 ${Math.max(1, Math.round(value))} ${unit}`;
    value /= size;
  }
  return '超过百年';
}

/** One line: level, the guessing time offline, and the leaked-list rank when listed. */
export function strengthSummary(v: StrengthVerdict): string {
  if (v.commonRank > 0) return `${STRENGTH_LABELS[0]} · 常见泄露密码第 ${v.commonRank} 位`;
  return `${STRENGTH_LABELS[v.score] ?? STRENGTH_LABELS[0]} · 离线破解${crackTimeText(v.guessesLog10)}`;
}
