// One typed function per back-end command, so each result type is declared once.
import { invoke } from './ipc';

/** Where an endpoint's key comes from; the key itself never reaches the page. */
export type KeySource = 'env' | 'keyring' | 'memory' | 'none';

export interface Endpoint {
  id: string;
  name: string;
  baseUrl: string;
  model: string;
  builtin: boolean;
  keySource: KeySource;
  /** The key's last four characters, or null without a key. */
  keyHint: string | null;
}

export interface EndpointChange {
  id?: string;
  name?: string;
  baseUrl?: string;
  model?: string;
  /** Absent keeps the stored key; "" deletes it. */
  apiKey?: string;
  /** Id of a model saved by the old custom-model dialog, whose stored key moves over. */
  legacyKeyId?: string;
}

export interface EndpointTest {
  ok: boolean;
  status: number;
  url: string;
  latencyMs: number;
  message: string;
}

export const listEndpoints = () => invoke<Endpoint[]>('list_endpoints');
export const saveEndpoint = (request: EndpointChange) => invoke<Endpoint>('save_endpoint', { request });
export const deleteEndpoint = (id: string) => invoke<null>('delete_endpoint', { id });
export const testEndpoint = (id: string) => invoke<EndpointTest>('test_endpoint', { id });
