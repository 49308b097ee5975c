/** The application's version, shown in feedback and update texts. */
export const APP_VERSION = "2.0.0-beta.2";

/** Official release page, opened when an update result names none. */
export const RELEASE_PAGE_URL = "https://vellora.ormivale.net/releases";
