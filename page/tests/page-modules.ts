// One bundle of the DOM-free page modules, so tests share one appState.
export * as model from '../src/vault/model';
export * as catalogue from '../src/vault/catalogue';
export * as mapping from '../src/vault/mapping';
export * as persistence from '../src/vault/persistence';
export * as lifecycle from '../src/vault/item-lifecycle';
export * as presets from '../src/presets/presets';
export * as absorb from '../src/presets/absorb';
export * as syncModes from '../src/sync/modes';
export * as syncSession from '../src/sync/session';
export * as mirror from '../src/sync/mirror';
export * as transferCsv from '../src/transfer/csv';
export * as transferImport from '../src/transfer/import-rules';
export * as transferExport from '../src/transfer/export-rules';
export * as sealWorker from '../src/vault/seal-worker';
export * as list from '../src/vault/list';
export * as changes from '../src/vault/changes';
export * as counts from '../src/vault/counts';
