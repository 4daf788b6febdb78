import { describe, expect, it } from 'vitest';
import { strFromU8, unzipSync } from 'fflate';
import { buildDocx } from './docx';
import type { ExportDocument } from './exportDocument';

async function documentXml(document: ExportDocument) {
  const files = unzipSync(new Uint8Array(await (await buildDocx(document)).arrayBuffer()));
  return { xml: strFromU8(files['word/document.xml']), files };
}

const cellsOf = (xml: string) =>
  Array.from(xml.matchAll(/<w:tc>([\s\S]*?)<\/w:tc>/g), ([, cell]) =>
    Array.from(cell.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g), ([, text]) => text).join(''),
  );

const ANSWER = [
  '## 成本结构',
  '',
  '| 菜品 | 毛利率 | 建议 |',
  '| --- | ---: | --- |',
  '| 宫保鸡丁 | 62% | **保留** |',
  '| 水煮鱼 | 48% | 提价 |',
  '',
  '1. 先看采购',
  '   - 对比三家供应商',
  '2. 再看损耗',
  '',
  '> 每周复盘一次',
  '',
  '```sql',
  'select 1;',
  '```',
  '',
  '详见 [美团商家](https://example.com/guide) 与 [脚本](javascript:alert(1))。',
].join('\n');

describe('Word export', { timeout: 30000 }, () => {
  it('writes a Markdown table as a real Word table with its cells in order', async () => {
    const { xml } = await documentXml({
      title: '成本分析',
      date: new Date(2026, 11, 17, 9, 5),
      parts: [{ role: 'assistant', content: ANSWER }],
    });
    expect(xml.match(/<w:tbl>/g)).toHaveLength(1);
    expect(cellsOf(xml)).toEqual(['菜品', '毛利率', '建议', '宫保鸡丁', '62%', '保留', '水煮鱼', '48%', '提价']);
    // The header row repeats on every page; the right-aligned column stays right-aligned.
    expect(xml).toContain('<w:tblHeader/>');
    expect(xml).toMatch(/<w:jc w:val="right"\/>[\s\S]*?62%/);
  });

  it('keeps headings, nested lists, quotes, code, bold and only safe links', async () => {
    const { xml, files } = await documentXml({
      title: '成本分析',
      date: new Date(2026, 11, 17, 9, 5),
      parts: [{ role: 'assistant', content: ANSWER }],
    });
    expect(xml).toMatch(/<w:pStyle w:val="Heading2"\/>[\s\S]*?成本结构/);
    expect(xml).toMatch(/<w:ilvl w:val="0"\/>[\s\S]*?先看采购/);
    expect(xml).toMatch(/<w:ilvl w:val="1"\/>[\s\S]*?对比三家供应商/);
    expect(xml).toMatch(/<w:b\/>[\s\S]*?每周复盘一次/);
    expect(xml).toMatch(/Consolas[\s\S]*?select 1;/);
    expect(xml).toMatch(/<w:hyperlink[^>]*>[\s\S]*?美团商家/);
    expect(xml.match(/<w:hyperlink/g)).toHaveLength(1);
    const relations = strFromU8(files['word/_rels/document.xml.rels']);
    expect(relations).toContain('https://example.com/guide');
    expect(relations).not.toContain('javascript:');
  });

  it('carries the title, the date, the questions and Chinese fonts', async () => {
    const { xml, files } = await documentXml({
      title: '新店选址',
      date: new Date(2026, 11, 17, 9, 5),
      parts: [
        { role: 'user', content: '这个位置怎么样？' },
        { role: 'assistant', content: '人流不错。' },
      ],
    });
    expect(xml).toMatch(/<w:pStyle w:val="Title"\/>[\s\S]*?新店选址/);
    expect(xml).toContain('Koripan 膳策 · 2026年12月17日 09:05');
    expect(xml).toMatch(/问：[\s\S]*?这个位置怎么样？[\s\S]*?人流不错。/);
    const styles = strFromU8(files['word/styles.xml']);
    expect(styles).toMatch(/w:eastAsia="微软雅黑"/);
    expect(strFromU8(files['word/theme/theme1.xml'])).toContain('宋体');
  });
});
