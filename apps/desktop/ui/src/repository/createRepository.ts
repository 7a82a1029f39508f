import { dentroDoShell } from '../ponte/ponte';
import { BackendRepository } from './BackendRepository';
import { MockRepository } from './MockRepository';
import type { Repository } from './Repository';

export function createRepository(janela: Window = window): Repository {
  return dentroDoShell(janela) ? new BackendRepository() : new MockRepository();
}
