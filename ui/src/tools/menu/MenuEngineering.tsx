import { useRef, useState, type DragEvent, type FormEvent } from 'react';
import { analyzeMenu, type MenuAnalysis, type MenuDish } from '../../lib/commands';
import { useAppStore } from '../../store';
import { readFileBase64 } from '../../utils/fileData';
import { MenuMatrixChart } from '../../components/MenuMatrixChart';
import { percent, yuan, type MatrixTable } from '../../components/menuChart';
import { QUADRANTS, analysisSummary, isMissingCost, portions, sortDishes, type SortKey } from './menuAnalysis';
import './menu.css';

const ACCEPTED = '.xlsx,.xlsm,.csv,.txt,.xls';
const COLUMNS: { key: SortKey; label: string; format?: (dish: MenuDish) => string }[] = [
  { key: 'name', label: '菜品' },
  { key: 'category', label: '分类' },
  { key: 'quantity', label: '实付份数', format: (dish) => portions(dish.quantity) },
  { key: 'revenue', label: '营业额', format: (dish) => yuan(dish.revenue) },
  { key: 'avgPrice', label: '平均售价', format: (dish) => yuan(dish.avgPrice) },
  {
    key: 'foodCost',
    label: '单份成本',
    format: (dish) => yuan(dish.foodCost) + (dish.costSource === 'rate' ? '（估）' : ''),
  },
  { key: 'contributionMargin', label: '单份毛利', format: (dish) => yuan(dish.contributionMargin) },
  { key: 'popularityShare', label: '销量占比', format: (dish) => percent(dish.popularityShare) },
  { key: 'quadrant', label: '象限', format: (dish) => dish.label },
];

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error ?? '')) || '未知错误';

function FileDrop({
  label,
  hint,
  multiple,
  files,
  onFiles,
  testId,
}: {
  label: string;
  hint: string;
  multiple: boolean;
  files: File[];
  onFiles: (files: File[]) => void;
  testId: string;
}) {
  const input = useRef<HTMLInputElement>(null);
  const [over, setOver] = useState(false);
  const drop = (event: DragEvent) => {
    event.preventDefault();
    setOver(false);
    const dropped = [...event.dataTransfer.files];
    if (dropped.length > 0) onFiles(multiple ? dropped : dropped.slice(0, 1));
  };
  return (
    <div
      className={`menu-drop${over ? ' menu-drop--over' : ''}`}
      onDragOver={(event) => {
        event.preventDefault();
        setOver(true);
      }}
      onDragLeave={() => setOver(false)}
      onDrop={drop}
    >
      {/* The browser's own file control speaks the system's language (English
          in many a window): a button of ours opens the hidden picker instead. */}
      <div className="menu-drop__label">
        {label}
        <button
          type="button"
          className="tool-button tool-button--plain menu-drop__pick"
          aria-label={`${label}：选择文件`}
          onClick={() => input.current?.click()}
        >
          选择文件
        </button>
        <input
          ref={input}
          type="file"
          hidden
          accept={ACCEPTED}
          multiple={multiple}
          aria-label={label}
          data-testid={testId}
          onChange={(event) => {
            onFiles([...(event.target.files ?? [])]);
            event.target.value = '';
          }}
        />
      </div>
      <span className="tool-hint">{files.length > 0 ? files.map((file) => file.name).join('、') : hint}</span>
    </div>
  );
}

/** 菜单工程矩阵 on the owner's own files: the POS sales export, an optional cost file or rate, chart and table. */
export function MenuEngineering({ matrix }: { matrix: MatrixTable }) {
  const [sales, setSales] = useState<File[]>([]);
  const [costs, setCosts] = useState<File[]>([]);
  const [rate, setRate] = useState('');
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [analysis, setAnalysis] = useState<MenuAnalysis | null>(null);
  const [sort, setSort] = useState<{ key: SortKey; descending: boolean }>({ key: 'revenue', descending: true });

  const analyse = async (event: FormEvent) => {
    event.preventDefault();
    setFailure(null);
    if (sales.length === 0) {
      setFailure('请先选择收银系统导出的菜品销售表（.xlsx 或 .csv）');
      return;
    }
    const ratePercent = rate.trim() === '' ? null : Number(rate.trim().replace(/[%％]$/, ''));
    if (ratePercent !== null && !(ratePercent > 0 && ratePercent < 100)) {
      setFailure('默认成本率请填 1 到 99 之间的百分数，例如 35');
      return;
    }
    setRunning(true);
    try {
      const file = async (source: File) => ({ fileName: source.name, dataBase64: await readFileBase64(source) });
      const result = await analyzeMenu({
        sales: await Promise.all(sales.map(file)),
        ...(costs[0] ? { costs: await file(costs[0]) } : {}),
        ...(ratePercent !== null ? { defaultCostRate: ratePercent / 100 } : {}),
      });
      setAnalysis(result);
    } catch (error) {
      setAnalysis(null);
      setFailure(`分析失败：${errorText(error)}`);
    } finally {
      setRunning(false);
    }
  };

  const sendToChat = () => {
    if (!analysis) return;
    const store = useAppStore.getState();
    store.navigate({ page: 'chat', input: analysisSummary(analysis, matrix) });
  };

  const withoutCost = analysis?.skipped.filter((row) => isMissingCost(row.reason)) ?? [];
  const otherSkipped = analysis?.skipped.filter((row) => !isMissingCost(row.reason)) ?? [];
  const sorted = analysis ? sortDishes(analysis.dishes, sort.key, sort.descending) : [];

  return (
    <section className="menu-engineering" aria-label="用我的销售数据分析" data-testid="menu-engineering">
      <h3>用我的销售数据分析</h3>
      <form className="menu-form" onSubmit={analyse} noValidate>
        <FileDrop
          label="菜品销售表（可多选，堂食和外卖会按菜名合并）"
          hint="拖入或选择收银系统导出的 .xlsx / .csv"
          multiple
          files={sales}
          onFiles={setSales}
          testId="menu-sales-file"
        />
        <FileDrop
          label="成本卡或配方表（选填）"
          hint="每道菜的单份成本，或原料用量、出成率和单价"
          multiple={false}
          files={costs}
          onFiles={setCosts}
          testId="menu-cost-file"
        />
        <div className="tool-field">
          <label htmlFor="menu-rate">
            默认成本率<span className="tool-optional">（选填）</span>
          </label>
          <div className="tool-input">
            <input
              id="menu-rate"
              inputMode="decimal"
              placeholder="35"
              value={rate}
              onChange={(event) => setRate(event.target.value)}
            />
            <span className="tool-unit">%</span>
          </div>
          <p className="tool-hint">成本表里没有的菜，按“平均售价 × 成本率”估算成本</p>
        </div>
        <button type="submit" className="tool-button" disabled={running}>
          {running ? '正在读取和分析…' : '开始分析'}
        </button>
      </form>
      {failure && (
        <p className="tool-error" role="alert">
          {failure}
        </p>
      )}
      {analysis && (
        <div className="menu-result" data-testid="menu-result">
          <p className="tool-note">
            {analysis.period && `统计期间 ${analysis.period[0]} 至 ${analysis.period[1]} · `}
            {analysis.sources
              .map(
                (source) =>
                  `${source.fileName}（工作表“${source.sheet}”，表头第 ${source.headerRow} 行，${source.rowsRead} 行数据）`,
              )
              .join('；')}
          </p>
          {analysis.dishes.length === 0 ? (
            <p className="tool-error" role="alert">
              没有可分析的菜品：请上传成本卡，或填写默认成本率后再分析。
            </p>
          ) : (
            <>
              <p className="tool-note">
                {analysis.dishes.length} 道菜 · 实付 {portions(analysis.totals.quantity)} 份 · 营业额{' '}
                {yuan(analysis.totals.revenue)} · 人气线 销量占比 ≥ {percent(analysis.thresholds.popularityShare ?? 0)}
                （70% × 1/{analysis.dishes.length}） · 毛利线 单份毛利 ≥{' '}
                {yuan(analysis.thresholds.contributionMargin ?? 0)}
                （按份数加权平均）
              </p>
              <MenuMatrixChart analysis={analysis} matrix={matrix} />
              <ul className="menu-legend">
                {QUADRANTS.map((key) => (
                  <li key={key}>
                    <span className="tool-swatch" style={{ background: matrix[key]?.color }} aria-hidden="true" />
                    <strong>{matrix[key]?.quadrant ?? key}</strong>
                    {key === 'star' && '：毛利在线上，销量在线上'}
                    {key === 'plowhorse' && '：毛利在线上，销量在线下'}
                    {key === 'puzzle' && '：毛利在线下，销量在线上'}
                    {key === 'dog' && '：毛利在线下，销量在线下'}
                    <span className="tool-note"> — {matrix[key]?.action}</span>
                  </li>
                ))}
              </ul>
              <div className="tool-table-scroll">
                <table className="tool-table menu-table" data-testid="menu-table">
                  <thead>
                    <tr>
                      {COLUMNS.map((column) => (
                        <th
                          key={column.key}
                          aria-sort={
                            sort.key === column.key ? (sort.descending ? 'descending' : 'ascending') : undefined
                          }
                        >
                          <button
                            type="button"
                            className="menu-sort"
                            onClick={() =>
                              setSort((current) => ({
                                key: column.key,
                                descending: current.key === column.key ? !current.descending : true,
                              }))
                            }
                          >
                            {column.label}
                            {sort.key === column.key ? (sort.descending ? ' ↓' : ' ↑') : ''}
                          </button>
                        </th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {sorted.map((dish) => (
                      <tr key={dish.name}>
                        {COLUMNS.map((column) => (
                          <td key={column.key}>{column.format ? column.format(dish) : String(dish[column.key])}</td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            </>
          )}
          {withoutCost.length > 0 && (
            <details className="menu-skipped" open>
              <summary>没有成本、未参与分析的菜（{withoutCost.length}）</summary>
              <ul>
                {withoutCost.map((row) => (
                  <li key={`${row.fileName}:${row.row}`}>{row.reason}</li>
                ))}
              </ul>
            </details>
          )}
          {analysis.unmatchedCosts.length > 0 && (
            <p className="tool-note">成本表中没有销量的菜：{analysis.unmatchedCosts.join('、')}</p>
          )}
          {otherSkipped.length > 0 && (
            <details className="menu-skipped">
              <summary>跳过的行（{otherSkipped.length}）</summary>
              <ul>
                {otherSkipped.map((row, index) => (
                  <li key={index}>
                    {row.fileName} 第 {row.row} 行：{row.reason}
                  </li>
                ))}
              </ul>
            </details>
          )}
          {analysis.dishes.length > 0 && (
            <button type="button" className="tool-button" onClick={sendToChat}>
              发送到对话
            </button>
          )}
        </div>
      )}
    </section>
  );
}
