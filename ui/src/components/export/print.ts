// Paper (and PDF): the export's sheet printed alone, through the browser's
// print or, in the desktop window, the system's print dialog ("Print to File"
// writes a PDF). The page's title names the file.
import type { ExportDocument } from './exportDocument';
import { buildSheet, element, nextFrame } from './sheet';

const PRINTING = 'printing-sheet';
/** The page's own title while a sheet is out for printing. */
let pageTitle: string | null = null;

function removeSheet() {
  document.querySelector('.print-host')?.remove();
  document.documentElement.classList.remove(PRINTING);
  if (pageTitle !== null) document.title = pageTitle;
  pageTitle = null;
}

export async function printDocument(exported: ExportDocument): Promise<void> {
  removeSheet();
  const host = element('div', 'print-host');
  host.append(buildSheet(exported));
  document.body.append(host);
  document.documentElement.classList.add(PRINTING);
  pageTitle = document.title;
  document.title = exported.title;
  // The window may draw the pages after print() has returned: the sheet (hidden
  // on screen) stays until printing is over.
  window.addEventListener('afterprint', removeSheet, { once: true });
  await nextFrame();
  window.print();
}
