import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { Download, FolderOpen, Upload } from 'lucide-react';
import { exportAll, historyStatus, importConversations, type HistoryStatus } from '../lib/commands';
import { useAppStore } from '../store';
import { saveText } from '../utils/saveFile';
import { CardHeader } from './CardHeader';
import { errorText } from '../lib/errors';

type Outcome = { kind: 'ok' | 'error'; text: string } | null;

function todayStamp(): string {
  const now = new Date();
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}`;
}

/** Export of every conversation, import of an exported file, and where the history lives. */
export function DataTab() {
  const [status, setStatus] = useState<HistoryStatus | null>(null);
  const [busy, setBusy] = useState<'export' | 'import' | null>(null);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const fileRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    historyStatus()
      .then(setStatus)
      .catch((error) => setOutcome({ kind: 'error', text: errorText(error) }));
  }, []);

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
      setOutcome({
        kind: 'ok',
        text: `导入完成：新增 ${counts.added} 个，更新 ${counts.updated} 个，跳过 ${counts.skipped} 个（已有更新的版本）`,
      });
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
