// Shared vault core: envelope, vault document, merge rules and sync round.
export const VERSION = '0';
