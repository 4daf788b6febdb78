import { Logo } from '../components/Logo';
import { ANNOUNCED_SKILL_COUNT, PRODUCT_BUILD, PRODUCT_VERSION } from '../utils/product';

const FIGURES = [
  { value: `${ANNOUNCED_SKILL_COUNT}`, label: '专家技能' },
  { value: 'M1-M20', label: '模块体系' },
  { value: '931份', label: '知识库' },
];

export function AboutTab() {
  return (
    <section className="st-card about">
      <Logo size={64} />
      <h3 className="about__name">Koripan 膳策</h3>
      <p className="about__line">餐饮 AI 专家系统</p>
      <p className="about__version">
        <span className="about__version-number">{PRODUCT_VERSION}</span>
        <span className="about__build">· Build {PRODUCT_BUILD}</span>
      </p>
      <div className="about__figures">
        {FIGURES.map((figure) => (
          <div key={figure.label} className="about__figure">
            <span className="about__value">{figure.value}</span>
            <span className="about__label">{figure.label}</span>
          </div>
        ))}
      </div>
      <p className="about__note">内测版本 · 功能持续更新中</p>
    </section>
  );
}
