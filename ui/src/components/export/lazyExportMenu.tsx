// The export menus as the chat screen's first script knows them: fetched when
// first shown (inside a Suspense), so the first screen's script stays small.
import { lazy } from 'react';

/** The export menu of an answer (`source` = the answer) or of the open conversation. */
export const ExportMenu = lazy(() => import('./ExportMenu').then((module) => ({ default: module.ExportMenu })));
