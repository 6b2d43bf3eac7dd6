// Password strength by a realistic estimator (zxcvbn-ts with its common
// dictionaries, which include the most common leaked passwords). The estimator
// and its dictionaries are loaded on first use, so start-up does not pay for
// them. No DOM here: node tests load this module too.
import type { ZxcvbnFactory } from '@zxcvbn-ts/core';
import type { StrengthVerdict } from './verdict';

export type { StrengthVerdict } from './verdict';

// Longer inputs are estimated on their first 64 characters; the estimator's cost
// grows with the square of the length and no realistic password needs more.
const ESTIMATE_MAX_LENGTH = 64;
// Each extra substitution multiplies the look-alike variants tried; two cover
// the usual "p@ssw0rd" forms without letting one password take tens of ms.
const L33T_MAX_SUBSTITUTIONS = 2;

let estimator: ZxcvbnFactory | null = null;
let leakedRanks: Map<string, number> | null = null;
let loading: Promise<void> | null = null;

export function isStrengthEstimatorReady(): boolean {
  return estimator !== null;
}

/** Loads the estimator once; later calls share the same promise. */
export function loadStrengthEstimator(): Promise<void> {
  loading ??= (async () => {
    const [core, common] = await Promise.all([import('@zxcvbn-ts/core'), import('@zxcvbn-ts/language-common')]);
    const ranks = new Map<string, number>();
    const leaked = common.dictionary['passwords-common'] as readonly string[];
    for (let i = 0; i < leaked.length; i++) if (!ranks.has(leaked[i])) ranks.set(leaked[i], i + 1);
    leakedRanks = ranks;
    estimator = new core.ZxcvbnFactory({
      dictionary: common.dictionary,
      graphs: common.adjacencyGraphs,
      l33tMaxSubstitutions: L33T_MAX_SUBSTITUTIONS,
      maxLength: ESTIMATE_MAX_LENGTH,
    });
  })();
  loading.catch(() => {
    loading = null;
  });
  return loading;
}

/** Rank of the password in the leaked-password list (case-insensitive); 0 when absent or not loaded. */
export function leakedPasswordRank(password: string): number {
  if (!leakedRanks || !password) return 0;
  return leakedRanks.get(password.toLowerCase()) ?? 0;
}

/** The estimator's verdict; null until loadStrengthEstimator() has finished. */
export function estimateStrength(password: string): StrengthVerdict | null {
  if (!estimator) return null;
  if (!password) return { score: 0, guessesLog10: 0, commonRank: 0 };
  const result = estimator.check(password);
  return { score: result.score, guessesLog10: result.guessesLog10, commonRank: leakedPasswordRank(password) };
}
