// The fixed catalogues of the experts centre and the skills library. They are
// part of the page, not of the back end, and are kept as JSON so the texts stay
// exactly as written.
import expertsData from './experts.json';
import skillModulesData from './skillModules.json';

export type ExpertCategory = 'L1' | 'L2' | 'L3' | 'L4';

export interface ExpertProfile {
  id: string;
  name: string;
  /** An emoji. */
  avatar: string;
  /** A short line of specialities. */
  role: string;
  level: ExpertCategory;
  category: ExpertCategory;
  /** Layer name, shown as "{layer}专家". */
  layer: string;
  color: string;
  description: string;
  /** Five short labels. */
  skills: string[];
  /** The expert's first message in a new conversation. */
  greeting: string;
}

export interface LibrarySkill {
  id: string;
  /** Code of the module the skill is listed under. */
  mod: string;
  /** Short Chinese name. */
  name: string;
  /** One line in Chinese: what the skill helps with. */
  desc: string;
}

export type ModulePictogram =
  | 'wrench'
  | 'palette'
  | 'star'
  | 'chef hat'
  | 'shield'
  | 'people'
  | 'person with gear'
  | 'megaphone'
  | 'parcel'
  | 'truck'
  | 'calculator'
  | 'map pin'
  | 'building'
  | 'shop front'
  | 'monitor'
  | 'warning triangle'
  | 'network'
  | 'branch'
  | 'dollar sign'
  | 'scales'
  | 'plug';

export interface SkillModule {
  code: string;
  name: string;
  fullName: string;
  levelName: string;
  skillCount: number;
  color: string;
  icon: ModulePictogram;
  /** In display order; an id listed twice is shown twice. */
  skills: LibrarySkill[];
}

export const EXPERTS = expertsData as ExpertProfile[];
export const SKILL_MODULES = skillModulesData as SkillModule[];

/** Professional skills announced by the library: the sum of the modules' counts (260). */
export const PROFESSIONAL_SKILL_COUNT = SKILL_MODULES.reduce((sum, module) => sum + module.skillCount, 0);

/** General office skills that are loaded automatically and not listed. */
export const GENERAL_OFFICE_SKILL_COUNT = 41;
