// A Word document (.docx) of an export, built from the same markdown-it tokens
// the page renders answers from, with the `docx` package. Loaded on first use
// only: the package is larger than the whole first screen.
import {
  AlignmentType,
  BorderStyle,
  Document,
  ExternalHyperlink,
  HeadingLevel,
  LevelFormat,
  Packer,
  Paragraph,
  ShadingType,
  Table,
  TableCell,
  TableRow,
  TextRun,
  WidthType,
  type IRunOptions,
  type ParagraphChild,
} from 'docx';
import type { Token } from 'markdown-it';
import { isSafeLink, parseMarkdown } from '../../utils/markdown';
import { exportDateText, PRODUCT_NAME, type ExportDocument } from './exportDocument';

// Word takes the first font that it has of a run's declared ones per script:
// Latin text in Microsoft YaHei, Chinese in 微软雅黑, and where that is missing
// (WPS, LibreOffice, older Windows) the East Asian font of the theme, 宋体.
const BODY_FONT = { ascii: 'Microsoft YaHei', hAnsi: 'Microsoft YaHei', eastAsia: '微软雅黑', cs: 'Microsoft YaHei' };
const CODE_FONT = { ascii: 'Consolas', hAnsi: 'Consolas', eastAsia: '宋体', cs: 'Consolas' };
const FALLBACK_EAST_ASIAN_FONT = '宋体';
const CODE_SHADING = { type: ShadingType.CLEAR, color: 'auto', fill: 'F3F4F6' };
const QUOTE_SHADING = { type: ShadingType.CLEAR, color: 'auto', fill: 'FFF8D1' };
const QUESTION_SHADING = { type: ShadingType.CLEAR, color: 'auto', fill: 'FFFBEA' };
const BULLETS = 'bullets';
const NUMBERS = 'numbers';
const INDENT_STEP = 420; // twentieths of a point per list level
const HEADINGS = [
  HeadingLevel.HEADING_1,
  HeadingLevel.HEADING_2,
  HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4,
  HeadingLevel.HEADING_5,
  HeadingLevel.HEADING_6,
];

type Marks = { bold?: boolean; italics?: boolean; strike?: boolean; code?: boolean };
type Block = Paragraph | Table;

function run(text: string, marks: Marks, extra: IRunOptions = {}): TextRun {
  const { code, ...style } = marks;
  return new TextRun({
    text,
    ...style,
    ...(code ? { font: CODE_FONT, shading: CODE_SHADING } : {}),
    ...extra,
  });
}

/** The runs (and links) of one inline token's children. */
function inlineChildren(tokens: Token[], base: Marks = {}): ParagraphChild[] {
  const out: ParagraphChild[] = [];
  const marks: Marks = { ...base };
  let link: { href: string; runs: TextRun[] } | null = null;
  const push = (item: TextRun) => (link ? link.runs.push(item) : out.push(item));
  for (const token of tokens) {
    switch (token.type) {
      case 'text':
        push(run(token.content, marks, link ? { style: 'Hyperlink' } : {}));
        break;
      case 'code_inline':
        push(run(token.content, { ...marks, code: true }));
        break;
      case 'softbreak':
      case 'hardbreak':
        push(new TextRun({ break: 1 }));
        break;
      case 'strong_open':
        marks.bold = true;
        break;
      case 'strong_close':
        marks.bold = base.bold;
        break;
      case 'em_open':
        marks.italics = true;
        break;
      case 'em_close':
        marks.italics = base.italics;
        break;
      case 's_open':
        marks.strike = true;
        break;
      case 's_close':
        marks.strike = base.strike;
        break;
      case 'link_open':
        link = { href: String(token.attrGet('href') ?? ''), runs: [] };
        break;
      case 'link_close':
        if (link) {
          // The renderer accepts the same addresses only; anything else stays plain text.
          if (isSafeLink(link.href)) out.push(new ExternalHyperlink({ link: link.href, children: link.runs }));
          else out.push(...link.runs);
        }
        link = null;
        break;
      case 'image': {
        const source = String(token.attrGet('src') ?? '');
        const label = `🖼 ${token.content || '图片'}`;
        const labelRun = run(label, marks, { style: 'Hyperlink' });
        out.push(
          isSafeLink(source) ? new ExternalHyperlink({ link: source, children: [labelRun] }) : run(label, marks),
        );
        break;
      }
      default:
        break;
    }
  }
  return out;
}

interface ListLevel {
  ordered: boolean;
  /** Each ordered list counts from its own start. */
  instance: number;
}

interface Context {
  lists: ListLevel[];
  quoteDepth: number;
  /** Whether the next paragraph is the first of a list item (it carries the number or bullet). */
  itemStart: boolean;
  nextInstance: number;
}

function paragraphLayout(context: Context) {
  const level = context.lists.length - 1;
  const quote =
    context.quoteDepth > 0
      ? {
          shading: QUOTE_SHADING,
          border: { left: { style: BorderStyle.SINGLE, size: 18, color: 'F5C400', space: 8 } },
        }
      : {};
  if (level < 0) return { ...quote, indent: context.quoteDepth > 0 ? { left: INDENT_STEP * context.quoteDepth } : {} };
  const list = context.lists[level];
  if (context.itemStart) {
    context.itemStart = false;
    return {
      ...quote,
      numbering: list.ordered
        ? { reference: NUMBERS, level: Math.min(level, 8), instance: list.instance }
        : { reference: BULLETS, level: Math.min(level, 8) },
    };
  }
  // A later paragraph of the same item lines up with the item's text.
  return { ...quote, indent: { left: INDENT_STEP * (level + 1) + INDENT_STEP * context.quoteDepth } };
}

function tableBlock(tokens: Token[], start: number): { table: Table; end: number } {
  const rows: TableRow[] = [];
  let cells: TableCell[] = [];
  let header = false;
  let index = start + 1;
  for (; index < tokens.length && tokens[index].type !== 'table_close'; index++) {
    const token = tokens[index];
    if (token.type === 'thead_open') header = true;
    else if (token.type === 'thead_close') header = false;
    else if (token.type === 'tr_open') cells = [];
    else if (token.type === 'tr_close') rows.push(new TableRow({ children: cells, tableHeader: header }));
    else if (token.type === 'th_open' || token.type === 'td_open') {
      const inline = tokens[index + 1];
      const align = /text-align:(\w+)/.exec(String(token.attrGet('style') ?? ''))?.[1];
      const children = inline?.type === 'inline' ? inlineChildren(inline.children ?? [], { bold: header }) : [];
      cells.push(
        new TableCell({
          children: [
            new Paragraph({
              children,
              alignment:
                align === 'center'
                  ? AlignmentType.CENTER
                  : align === 'right'
                    ? AlignmentType.RIGHT
                    : AlignmentType.LEFT,
            }),
          ],
          shading: header ? { type: ShadingType.CLEAR, color: 'auto', fill: 'FFF8D1' } : undefined,
          margins: { top: 60, bottom: 60, left: 100, right: 100 },
        }),
      );
    }
  }
  const table = new Table({ rows, width: { size: 100, type: WidthType.PERCENTAGE } });
  return { table, end: index };
}

function codeBlock(token: Token, context: Context): Paragraph {
  const lines = token.content.replace(/\n$/, '').split('\n');
  return new Paragraph({
    ...paragraphLayout(context),
    shading: CODE_SHADING,
    children: lines.map((line, index) =>
      run(line, { code: true }, { shading: undefined, ...(index > 0 ? { break: 1 } : {}) }),
    ),
  });
}

/** The Word blocks of one Markdown text. */
export function markdownBlocks(source: string): Block[] {
  const tokens = parseMarkdown(source);
  const blocks: Block[] = [];
  const context: Context = { lists: [], quoteDepth: 0, itemStart: false, nextInstance: 1 };
  let heading: (typeof HEADINGS)[number] | null = null;
  for (let index = 0; index < tokens.length; index++) {
    const token = tokens[index];
    switch (token.type) {
      case 'heading_open':
        heading = HEADINGS[Number(token.tag.slice(1)) - 1] ?? HeadingLevel.HEADING_6;
        break;
      case 'heading_close':
        heading = null;
        break;
      case 'inline':
        blocks.push(
          new Paragraph({
            ...(heading ? { heading } : paragraphLayout(context)),
            children: inlineChildren(token.children ?? [], context.quoteDepth > 0 ? { bold: true } : {}),
          }),
        );
        break;
      case 'bullet_list_open':
      case 'ordered_list_open':
        context.lists.push({ ordered: token.type === 'ordered_list_open', instance: context.nextInstance++ });
        break;
      case 'bullet_list_close':
      case 'ordered_list_close':
        context.lists.pop();
        break;
      case 'list_item_open':
        context.itemStart = true;
        break;
      case 'blockquote_open':
        context.quoteDepth += 1;
        break;
      case 'blockquote_close':
        context.quoteDepth -= 1;
        break;
      case 'fence':
      case 'code_block':
        blocks.push(codeBlock(token, context));
        break;
      case 'hr':
        blocks.push(
          new Paragraph({ border: { bottom: { style: BorderStyle.DASHED, size: 6, color: 'D1D5DB', space: 4 } } }),
        );
        break;
      case 'table_open': {
        const { table, end } = tableBlock(tokens, index);
        blocks.push(table, new Paragraph({}));
        index = end;
        break;
      }
      default:
        break;
    }
  }
  return blocks;
}

function questionBlock(text: string): Paragraph {
  const lines = text.split('\n');
  return new Paragraph({
    shading: QUESTION_SHADING,
    border: { left: { style: BorderStyle.SINGLE, size: 18, color: 'FFD600', space: 8 } },
    spacing: { before: 240, after: 120 },
    children: [
      new TextRun({ text: '问：', bold: true }),
      ...lines.map((line, index) => new TextRun({ text: line, bold: true, ...(index > 0 ? { break: 1 } : {}) })),
    ],
  });
}

const levels = (format: (typeof LevelFormat)[keyof typeof LevelFormat], text: (level: number) => string) =>
  Array.from({ length: 9 }, (_, level) => ({
    level,
    format,
    text: text(level),
    alignment: AlignmentType.LEFT,
    style: { paragraph: { indent: { left: INDENT_STEP * (level + 1), hanging: 300 } } },
  }));

/** The .docx file of an export. */
export async function buildDocx(document: ExportDocument): Promise<Blob> {
  const date = exportDateText(document.date);
  const body: Block[] = [
    new Paragraph({ heading: HeadingLevel.TITLE, children: [new TextRun(document.title)] }),
    new Paragraph({
      spacing: { after: 240 },
      children: [new TextRun({ text: `${PRODUCT_NAME} · ${date}`, color: '8A919C', size: 18 })],
    }),
  ];
  for (const part of document.parts) {
    if (part.role === 'user') body.push(questionBlock(part.content));
    else body.push(...markdownBlocks(part.content));
  }
  const doc = new Document({
    title: document.title,
    creator: PRODUCT_NAME,
    theme: {
      fonts: { body: { eastAsia: FALLBACK_EAST_ASIAN_FONT }, headings: { eastAsia: FALLBACK_EAST_ASIAN_FONT } },
    },
    styles: {
      default: {
        document: { run: { font: BODY_FONT, size: 21 }, paragraph: { spacing: { after: 80, line: 300 } } },
        title: { run: { font: BODY_FONT, size: 36, bold: true } },
        heading1: { run: { font: BODY_FONT, size: 32, bold: true } },
        heading2: { run: { font: BODY_FONT, size: 28, bold: true } },
        heading3: { run: { font: BODY_FONT, size: 24, bold: true } },
        hyperlink: { run: { color: '0563C1', underline: {} } },
      },
    },
    numbering: {
      config: [
        { reference: BULLETS, levels: levels(LevelFormat.BULLET, (level) => ['●', '○', '■'][level % 3]) },
        { reference: NUMBERS, levels: levels(LevelFormat.DECIMAL, (level) => `%${level + 1}.`) },
      ],
    },
    sections: [{ children: body }],
  });
  return Packer.toBlob(doc);
}
