// Saving a comparison as a PDF report: where to, then the engine writes it as
// a long job, and the person may open it.

import { saveDialog } from '../../bridge';
import { baseName, ensurePdfExtension } from '../../logic/format';
import { longJob } from '../../ui/features';
import type { Editor } from '../../ui/editor';
import { toast } from '../../ui/overlay';
import type { Comparison } from './comparison';
import { reportLabels, suggestReportPath } from './model';

const PDF_FILTER = [{ name: 'PDF documents', extensions: ['pdf', 'PDF'] }];

/**
 * Asks where to save the report and writes it; the path written, or null.
 * `beforeOpen` runs when the person opens the report (the results window closes then).
 */
export async function saveReport(ed: Editor, cmp: Comparison, summary: string, beforeOpen: () => void): Promise<string | null> {
  const target = await saveDialog({
    title: 'Save comparison report',
    defaultPath: suggestReportPath(cmp.a.state.path, cmp.a.state.name, cmp.b.state.name),
    filters: PDF_FILTER,
  });
  if (!target) return null;
  const path = ensurePdfExtension(target);
  const written = await longJob<string>(
    'pdf_compare_report_start',
    {
      a: cmp.a.id,
      b: cmp.b.id,
      // Handed back as the comparison answered it.
      result: cmp.result,
      labels: reportLabels(cmp.a.state.name, cmp.b.state.name, summary),
      path,
    },
    {
      title: 'Writing the comparison report',
      topic: 'analytics',
      failure: 'Could not write the comparison report',
      describe: (done, total) => (total ? `Drawing the changed pages: ${done} of ${total}` : 'Writing the report…'),
    },
  );
  if (written === null) return null;
  toast(`Saved the comparison report “${baseName(written || path)}”.`, {
    action: 'Open',
    timeout: 10000,
    onAction: () => {
      beforeOpen();
      void ed.openPath(written || path);
    },
  });
  return written || path;
}
