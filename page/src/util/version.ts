// The app's version, written once in the project's package.json.
import { version } from '../../../package.json';

export const APP_VERSION: string = version;
