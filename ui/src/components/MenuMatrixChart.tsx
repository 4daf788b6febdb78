import { useMemo, useState } from 'react';
import type { MenuAnalysis, MenuQuadrant } from '../lib/commands';
import { chartLayout, nameX, percent, yuan, type MatrixTable } from './menuChart';
import './menuChart.css';

const FALLBACK_COLOR: Record<MenuQuadrant, string> = {
  star: '#22c55e',
  plowhorse: '#3b82f6',
  puzzle: '#f59e0b',
  dog: '#ef4444',
};

/** Popularity share × contribution margin, with the two cut lines and the four quadrants, drawn as SVG. */
export function MenuMatrixChart({ analysis, matrix }: { analysis: MenuAnalysis; matrix: MatrixTable }) {
  const layout = useMemo(() => chartLayout(analysis), [analysis]);
  const [hovered, setHovered] = useState<number | null>(null);
  const { plot, cutX, cutY } = layout;
  const color = (key: MenuQuadrant) => matrix[key]?.color ?? FALLBACK_COLOR[key];
  const label = (key: MenuQuadrant) => matrix[key]?.quadrant ?? key;
  // High margin is up, popular is right.
  const regions: { key: MenuQuadrant; x: number; y: number; w: number; h: number; anchor: 'start' | 'end' }[] = [
    { key: 'plowhorse', x: plot.left, y: plot.top, w: cutX - plot.left, h: cutY - plot.top, anchor: 'start' },
    { key: 'star', x: cutX, y: plot.top, w: plot.right - cutX, h: cutY - plot.top, anchor: 'end' },
    { key: 'dog', x: plot.left, y: cutY, w: cutX - plot.left, h: plot.bottom - cutY, anchor: 'start' },
    { key: 'puzzle', x: cutX, y: cutY, w: plot.right - cutX, h: plot.bottom - cutY, anchor: 'end' },
  ];
  const hoveredPoint = hovered === null ? null : layout.points[hovered];

  return (
    <svg
      className="menu-chart"
      viewBox={`0 0 ${layout.width} ${layout.height}`}
      role="img"
      aria-label="菜单工程矩阵散点图：横轴销量占比，纵轴单份毛利"
      data-testid="menu-chart"
    >
      {regions.map((region) => (
        <g key={region.key}>
          <rect
            x={region.x}
            y={region.y}
            width={Math.max(region.w, 0)}
            height={Math.max(region.h, 0)}
            fill={color(region.key)}
            opacity={0.08}
          />
          <text
            className="menu-chart__quadrant"
            x={region.anchor === 'start' ? region.x + 8 : region.x + region.w - 8}
            y={region.y < cutY ? region.y + 18 : region.y + region.h - 8}
            textAnchor={region.anchor}
            fill={color(region.key)}
          >
            {label(region.key)}
          </text>
        </g>
      ))}
      <line className="menu-chart__axis" x1={plot.left} y1={plot.bottom} x2={plot.right} y2={plot.bottom} />
      <line className="menu-chart__axis" x1={plot.left} y1={plot.top} x2={plot.left} y2={plot.bottom} />
      {layout.xTicks.map((tick) => (
        <text key={tick.x} className="menu-chart__tick" x={tick.x} y={plot.bottom + 16} textAnchor="middle">
          {tick.text}
        </text>
      ))}
      {layout.yTicks.map((tick) => (
        <text key={tick.y} className="menu-chart__tick" x={plot.left - 6} y={tick.y + 4} textAnchor="end">
          {tick.text}
        </text>
      ))}
      <text className="menu-chart__title" x={(plot.left + plot.right) / 2} y={layout.height - 6} textAnchor="middle">
        销量占比（实付份数）
      </text>
      <text
        className="menu-chart__title"
        x={14}
        y={(plot.top + plot.bottom) / 2}
        transform={`rotate(-90 14 ${(plot.top + plot.bottom) / 2})`}
        textAnchor="middle"
      >
        单份毛利（元）
      </text>
      <line
        className="menu-chart__cut"
        x1={cutX}
        y1={plot.top}
        x2={cutX}
        y2={plot.bottom}
        data-testid="menu-chart-cut"
      />
      <line
        className="menu-chart__cut"
        x1={plot.left}
        y1={cutY}
        x2={plot.right}
        y2={cutY}
        data-testid="menu-chart-cut"
      />
      {layout.points.map((point, index) => (
        <circle
          key={point.dish.name}
          className="menu-chart__dot"
          cx={point.x}
          cy={point.y}
          r={hovered === index ? 7 : 5}
          fill={color(point.dish.quadrant)}
          onMouseEnter={() => setHovered(index)}
          onMouseLeave={() => setHovered(null)}
          data-testid="menu-chart-dot"
        >
          <title>{`${point.dish.name}：销量占比 ${percent(point.dish.popularityShare)}，单份毛利 ${yuan(point.dish.contributionMargin)}`}</title>
        </circle>
      ))}
      {layout.points
        .filter((point, index) => point.labelled && index !== hovered)
        .map((point) => (
          <text
            key={point.dish.name}
            className="menu-chart__name"
            x={nameX(point)}
            y={point.y - 6}
            textAnchor={point.labelSide}
          >
            {point.dish.name}
          </text>
        ))}
      {hoveredPoint && (
        <text
          className="menu-chart__name menu-chart__name--hover"
          x={nameX(hoveredPoint)}
          y={hoveredPoint.y - 8}
          textAnchor={hoveredPoint.labelSide}
        >
          {hoveredPoint.dish.name}
        </text>
      )}
    </svg>
  );
}
