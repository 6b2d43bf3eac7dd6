// One bundle of the audit's DOM-free modules, so tests share one appState and mapping state.
export * as model from '../src/vault/model';
export * as mapping from '../src/vault/mapping';
export * as rules from '../src/audit/rules';
export * as engine from '../src/audit/engine';
export * as silence from '../src/audit/silence';
export * as strength from '../src/audit/strength';
export * as verdict from '../src/audit/verdict';
export * as changes from '../src/vault/changes';
