// One typed function per back-end command, so each result type is declared once.
import { invoke } from './ipc';

/** An entry of the back end's tool catalogue. */
export interface ToolDescriptor {
  id: string;
  name: string;
  category: string;
  description: string;
  icon: string;
}

export function listTools(): Promise<ToolDescriptor[]> {
  return invoke<ToolDescriptor[]>('list_tools');
}

/** Runs one tool; the result is a JSON object whose member `tool` names it. */
export function executeTool(toolId: string, params: Record<string, number>): Promise<Record<string, unknown>> {
  return invoke<Record<string, unknown>>('execute_tool', { toolId, params });
}
