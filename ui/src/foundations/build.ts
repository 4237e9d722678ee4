// Settings of the build that the page shares with the native side (the
// program's build passes them when it builds the page).
declare const __VONTREL_SITE_BASE_URL__: string;

// The maker's web site, ending in "/"; empty when the build gave none.
export const SITE_BASE_URL: string = typeof __VONTREL_SITE_BASE_URL__ === 'string' ? __VONTREL_SITE_BASE_URL__ : '';
