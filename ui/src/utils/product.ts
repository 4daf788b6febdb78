// The product's version and headline figures, one source for every screen.
// The brand panel's texts ("v4.0 · 261个专业Skill就绪") are the fixed ones;
// the sidebar, the about tab, the welcome line and the login form agree.

export const PRODUCT_VERSION = 'v4.0';
export const PRODUCT_BUILD = '20260420';
/** The number of professional skills the product announces. */
export const ANNOUNCED_SKILL_COUNT = 261;
export const BUILD_LINE = `Koripan ${PRODUCT_VERSION} · Build ${PRODUCT_BUILD}`;
