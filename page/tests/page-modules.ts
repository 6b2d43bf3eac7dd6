// One bundle of the DOM-free page modules, so tests share one appState.
export * as model from '../src/model';
export * as catalogue from '../src/catalogue';
export * as mapping from '../src/mapping';
export * as persistence from '../src/persistence';
export * as lifecycle from '../src/item-lifecycle';
