import { useRef, useState, type ChangeEvent } from 'react';
import { Download, FolderOpen, Upload } from 'lucide-react';
import { exportAll, historyStatus, importConversations, type ImportCounts } from '../lib/commands';
import { useAppStore } from '../store';
import { saveText } from '../utils/saveFile';
import { CardHeader } from './CardHeader';
import { errorText } from '../lib/errors';
import { useCommand } from '../lib/useCommand';

type Outcome = { kind: 'ok' | 'error'; text: string } | null;

/** Says only what happened: a file imported twice reads "已存在，未重复导入", never "已有更新的版本". */
function importSummary(counts: ImportCounts): string {
  const parts = [
    counts.added > 0 && `新增 ${counts.added} 个`,
    counts.updated > 0 && `更新 ${counts.updated} 个`,
    counts.unchanged > 0 && `${counts.unchanged} 个已存在，未重复导入`,
    counts.skipped > 0 && `跳过 ${counts.skipped} 个（已有更新的版本）`,
  ].filter(Boolean);
  return `导入完成：${parts.length > 0 ? parts.join('，') : '文件中没有对话'}`;
}

function todayStamp(): string {
  const now = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
}

/** Export of every conversation, import of an exported file, and where the history lives. */
export function DataTab() {
  const { data: status, error: statusError } = useCommand(historyStatus);
  const [busy, setBusy] = useState<'export' | 'import' | null>(null);
  const [actionOutcome, setOutcome] = useState<Outcome>(null);
  // Where the history lives could not be read: said until an export or an import says more.
  const outcome: Outcome = actionOutcome ?? (statusError && { kind: 'error', text: statusError.message });
  const fileRef = useRef<HTMLInputElement>(null);

  const exportEverything = async () => {
    setBusy('export');
    setOutcome(null);
    try {
      const text = await exportAll();
      const where = await saveText(`膳策对话备份-${todayStamp()}.json`, text, 'application/json');
      if (where) setOutcome({ kind: 'ok', text: `已导出全部对话：${where}` });
    } catch (error) {
      setOutcome({ kind: 'error', text: `导出失败：${errorText(error)}` });
    } finally {
      setBusy(null);
    }
  };

  const importFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    setBusy('import');
    setOutcome(null);
    try {
      const counts = await importConversations(await file.text());
      setOutcome({ kind: 'ok', text: importSummary(counts) });
      await useAppStore.getState().loadConversations();
    } catch (error) {
      setOutcome({ kind: 'error', text: errorText(error) });
    } finally {
      setBusy(null);
    }
  };

  return (
    <div className="data-tab">
      <section className="st-card">
        <CardHeader
          emoji="💾"
          brand
          title="对话备份"
          subtitle="把全部对话导出为一个文件，或从备份文件导入（同一对话只保留较新的版本，不会删除任何对话）"
        />
        <div className="data-tab__actions">
          <button
            type="button"
            className="st-button st-button--primary"
            disabled={busy !== null}
            onClick={() => void exportEverything()}
          >
            <Download size={15} aria-hidden="true" />
            {busy === 'export' ? '正在导出…' : '导出全部对话'}
          </button>
          <button type="button" className="st-button" disabled={busy !== null} onClick={() => fileRef.current?.click()}>
            <Upload size={15} aria-hidden="true" />
            {busy === 'import' ? '正在导入…' : '导入备份文件'}
          </button>
          <input
            ref={fileRef}
            type="file"
            accept=".json,application/json"
            hidden
            aria-label="选择备份文件"
            onChange={(event) => void importFile(event)}
          />
        </div>
        {outcome && (
          <p className={outcome.kind === 'ok' ? 'st-card__note st-card__note--on' : 'st-card__warning'} role="status">
            {outcome.text}
          </p>
        )}
      </section>

      <section className="st-card">
        <CardHeader
          emoji={<FolderOpen size={20} />}
          title="历史记录位置"
          subtitle="对话保存在本机，只有当前账户能看到自己的对话"
        />
        {status && (
          <>
            <code className="data-tab__path" data-testid="history-folder">
              {status.folder}
            </code>
            {status.problem && <p className="st-card__warning">{status.problem}</p>}
          </>
        )}
      </section>
    </div>
  );
}
