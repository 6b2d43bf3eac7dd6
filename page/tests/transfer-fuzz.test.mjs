// Property runs over the import paths: whatever the file holds, reading it ends in
// preview rows, a known refusal (unclosed quote, not text, unknown encoding) or a
// notice, never in an exception of its own. TESSARY_FUZZ_RUNS sets the length.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { importTs } from './ts-import.mjs';
import { loadTessaryCore } from './core-loader.mjs';

const core = await loadTessaryCore();
const { transferCsv: csv, transferImport: imp, transferItems: newItems } = await importTs('page/tests/page-modules.ts');
const RUNS = Number(process.env.TESSARY_FUZZ_RUNS ?? 400);

const VAULT = [
  { id: 'a', type: 'login', title: 'A', vault: 'personal', updatedAt: '', notes: '', fields: { username: 'u', url: 'https://a.example' } },
  { id: 'b', type: 'login', title: 'B', vault: 'personal', updatedAt: '', notes: '', fields: {} },
];
const ctx = () => ({
  epochMs: 1, nowText: '2024-01-01 00:00', fallbackVault: 'personal', usedIds: new Set(['a', 'b']),
  normalizeHistory: (list, max) => core.normalizePasswordHistory(list, max),
});

/** Everything after the text is read: rows, duplicates, items. */
function runRows(rows) {
  imp.markDuplicates(rows, VAULT);
  const c = ctx();
  rows.forEach((r, i) => {
    const item = newItems.buildImportedItem(r, i, c);
    assert.equal(typeof item.id, 'string');
    assert.equal(typeof item.title, 'string');
    JSON.stringify(item);
  });
}

function readCsv(text) {
  try {
    const result = imp.csvRowsFromText(text);
    if (result.status === 'rows') runRows(result.rows);
  } catch (err) {
    if (!(err instanceof csv.CsvQuoteError)) throw err;
  }
}

const cell = fc.oneof(fc.string(), fc.constantFrom('"', '""', ',', '\r\n', '\n', '\r', ' ', 'name', 'url', 'password', 'username', '\ufeff'));
const csvLike = fc.tuple(fc.array(fc.array(cell, { maxLength: 8 }), { maxLength: 12 }), fc.constantFrom('\n', '\r\n', '\r'))
  .map(([lines, newline]) => lines.map((l) => l.join(',')).join(newline));

test('CSV path: any text ends in rows or a known refusal', () => {
  fc.assert(fc.property(fc.oneof(fc.string({ maxLength: 400 }), fc.string({ unit: 'binary', maxLength: 200 }), csvLike), readCsv), { numRuns: RUNS });
});

test('CSV cells written by the export read back as written (trimmed)', () => {
  const row = fc.array(fc.string({ maxLength: 20 }), { minLength: 1, maxLength: 6 });
  fc.assert(fc.property(fc.array(row, { maxLength: 8 }), (rows) => {
    const text = csv.buildCsvText('h', rows);
    const expected = [['h'], ...rows.map((r) => r.map((c) => c.replace(/\r\n?/g, '\n').trim())).filter((r) => r.some((c) => c !== ''))];
    assert.deepEqual(csv.parseCsvString(text), expected);
  }), { numRuns: RUNS });
});

const record = fc.dictionary(
  fc.constantFrom('id', 'title', 'name', 'url', 'username', 'password', 'fields', 'login', 'tags', 'type', 'category', 'vault', 'space',
    'passwordHistory', 'customFields', 'notes', 'tombstone', 'updatedAt', 'isFavorite', 'identityPresets', 'items'),
  fc.oneof(fc.jsonValue({ maxDepth: 3 }), fc.record({ uris: fc.array(fc.jsonValue({ maxDepth: 2 })), username: fc.jsonValue({ maxDepth: 1 }) })),
);

test('JSON path: any parsed value ends in rows or nothing', () => {
  fc.assert(fc.property(fc.oneof(fc.jsonValue({ maxDepth: 4 }), fc.array(record, { maxLength: 6 }), fc.record({ items: fc.array(record, { maxLength: 6 }) })), (value) => {
    const { records } = imp.jsonContents(JSON.parse(JSON.stringify(value)));
    runRows(imp.jsonRowsFromRecords(records));
  }), { numRuns: RUNS });
});

test('file bytes: decoded, routed and read, or refused as not text / unknown encoding', () => {
  fc.assert(fc.property(fc.uint8Array({ maxLength: 300 }), fc.constantFrom('a.csv', 'a.json', 'a.xml', 'a.txt'), (bytes, name) => {
    let text;
    try {
      text = imp.decodeImportBytes(bytes);
    } catch (err) {
      if (err instanceof imp.ImportFileError) return;
      throw err;
    }
    const source = imp.importSourceOf(name, text);
    if (source === 'csv') readCsv(text);
    else if (source === 'xml') {
      try { runRows(imp.keepassRowsFromText(text)); } catch { /* not KeePass XML: the dialog says so */ }
    } else {
      let value;
      try { value = JSON.parse(text); } catch { return; }
      runRows(imp.jsonRowsFromRecords(imp.jsonContents(value).records));
    }
  }), { numRuns: RUNS });
});
