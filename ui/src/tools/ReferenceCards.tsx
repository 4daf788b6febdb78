import { useState } from 'react';
import { readOwnerNumber } from './toolForms';
import { pricingIdeas, scoreSite } from './referenceInputs';

type Result = Record<string, unknown>;
const record = (value: unknown): Result => (value && typeof value === 'object' ? (value as Result) : {});
const text = (value: unknown) => (value === null || value === undefined ? '' : String(value));

/** The pricing strategies, each applied to the price the owner types. */
export function PricingCard({ result }: { result: Result }) {
  const [priceText, setPriceText] = useState('');
  const strategies = Array.isArray(result.strategies) ? result.strategies.map(record) : [];
  const read = priceText.trim() === '' ? null : readOwnerNumber(priceText);
  const price = read && !read.percent && read.value > 0 && read.value < 1e6 ? read.value : null;
  const ideas = price !== null ? pricingIdeas(price) : null;
  return (
    <>
      <div className="tool-field tool-field--inline">
        <label htmlFor="pricing-price">你的菜价</label>
        <div className={`tool-input${priceText.trim() !== '' && price === null ? ' tool-input--error' : ''}`}>
          <input
            id="pricing-price"
            inputMode="decimal"
            placeholder="例如 58"
            value={priceText}
            onChange={(event) => setPriceText(event.target.value)}
          />
          <span className="tool-unit">元</span>
        </div>
        {priceText.trim() !== '' && price === null && (
          <p className="tool-error" role="alert">
            请填写大于 0 的菜价，例如 58 或 58元
          </p>
        )}
      </div>
      <ul className="tool-strategies">
        {strategies.map((strategy) => (
          <li key={text(strategy.name)}>
            <strong>{text(strategy.name)}</strong>
            <span>{text(strategy.example)}</span>
            <span className="tool-note">{text(strategy.theory)}</span>
            {ideas?.[text(strategy.name)] && <span className="tool-idea">👉 {ideas[text(strategy.name)]}</span>}
          </li>
        ))}
      </ul>
    </>
  );
}

/** The site scorecard, scored with the owner's rating of each dimension (0 to 10). */
export function ScorecardCard({ result }: { result: Result }) {
  const [ratingTexts, setRatingTexts] = useState<Record<string, string>>({});
  const dimensions = Array.isArray(result.dimensions) ? result.dimensions.map(record) : [];
  const itemCount = dimensions.reduce((sum, d) => sum + (Array.isArray(d.items) ? d.items.length : 0), 0);
  const ratings: Record<string, number> = {};
  const refused = new Set<string>();
  for (const [name, raw] of Object.entries(ratingTexts)) {
    if (raw.trim() === '') continue;
    const read = readOwnerNumber(raw);
    if (read && !read.percent && read.value >= 0 && read.value <= 10) ratings[name] = read.value;
    else refused.add(name);
  }
  const score = scoreSite(
    dimensions.map((d) => ({ name: text(d.name), max_score: Number(d.max_score) || 0 })),
    ratings,
    { passing: Number(result.passing_score) || 0, excellent: Number(result.excellent_score) || 0 },
  );
  return (
    <>
      <p className="tool-note">
        本卡共 {dimensions.length} 个维度、{itemCount} 项考察。按下面的考察项给每个维度打 0–10 分，自动算出总分。
      </p>
      <div className="tool-table-scroll">
        <table className="tool-table">
          <thead>
            <tr>
              <th>维度</th>
              <th>权重</th>
              <th>考察项</th>
              <th>打分（0–10）</th>
              <th>得分</th>
            </tr>
          </thead>
          <tbody>
            {dimensions.map((dimension) => {
              const name = text(dimension.name);
              return (
                <tr key={name}>
                  <td>{name}</td>
                  <td>{text(dimension.weight)}</td>
                  <td>{Array.isArray(dimension.items) ? dimension.items.map(text).join('、') : ''}</td>
                  <td>
                    <input
                      className={`tool-rating${refused.has(name) ? ' tool-rating--error' : ''}`}
                      inputMode="decimal"
                      aria-label={`${name}打分`}
                      aria-invalid={refused.has(name) ? true : undefined}
                      placeholder="0–10"
                      value={ratingTexts[name] ?? ''}
                      onChange={(event) => setRatingTexts((current) => ({ ...current, [name]: event.target.value }))}
                    />
                  </td>
                  <td>
                    {score.points[name] ?? '—'} / {text(dimension.max_score)}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      {refused.size > 0 && (
        <p className="tool-error" role="alert">
          打分请填 0 到 10 之间的数字
        </p>
      )}
      <p className="tool-score" data-testid="site-score">
        总分 {score.total} / {text(result.total_max)}
        {score.verdict
          ? ` · ${score.verdict}`
          : ` · 已打分 ${Object.keys(score.points).length}/${dimensions.length} 个维度`}
      </p>
      <p className="tool-note">
        及格线 {text(result.passing_score)} 分 · 优秀线 {text(result.excellent_score)} 分 · 满分{' '}
        {text(result.total_max)} 分
      </p>
    </>
  );
}
