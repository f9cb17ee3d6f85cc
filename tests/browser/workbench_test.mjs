// The workbench page in a real browser: Debian's chromium, driven by
// playwright-core, against a krv-serve that this test starts and stops. It
// fills a case by keyboard, groups it, and checks what the page shows against
// krv-group's response for the same request; it loads a file of cases, saves
// a case and loads it back, sends a text that is not JSON, and opens the
// explanation when the plug-in has one. Screenshots go to the artifacts
// folder.
//
//   node workbench_test.mjs --server krv-serve --group krv-group \
//        --tables build/demo-tables --examples examples --artifacts DIR
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (error) {
  console.error("workbench page: playwright-core is not installed in tests/browser; run scripts/install-deps.sh");
  process.exit(1);
}

// The whole test is bounded: a hang anywhere fails it instead of CI.
const kTestSeconds = 150;
const kStepMilliseconds = 15000;
let runningServer = null;

function options() {
  const result = {};
  const argv = process.argv.slice(2);
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || argv[i + 1] === undefined) throw new Error(`bad argument ${argv[i]}`);
    result[argv[i].slice(2)] = argv[i + 1];
  }
  for (const name of ["server", "group", "tables", "examples", "artifacts", "tables-tool", "demo-data"]) {
    if (!result[name]) throw new Error(`--${name} is required`);
  }
  return result;
}

// Users' browsers are not always Debian's: KRV_CHROMIUM, then chromium on
// PATH, then Debian's place.
function findChromium() {
  if (process.env.KRV_CHROMIUM) return process.env.KRV_CHROMIUM;
  const found = spawnSync("sh", ["-c", "command -v chromium"], { encoding: "utf8" });
  if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
  return "/usr/bin/chromium";
}

// A table set of the demo data in which the episode ranking of two service
// lines is swapped, so that a case's dominant service line moves.
function buildMovedTables(tool, demoData, scratch) {
  const data = path.join(scratch, "moved-data");
  mkdirSync(data);
  for (const name of ["ValidationLists.csv", "Lists.csv", "RuleDefs.csv", "TriggerAndRulesToHrg.csv",
                      "ServiceLineToNPoC.csv", "ServiceLineToOutputCode.csv"]) {
    let text = readFileSync(path.join(demoData, name), "utf8");
    if (name === "Lists.csv") {
      const lines = text.split("\n");
      const at = (code) => lines.findIndex((line) => line.startsWith(`KR_dom,${code},`));
      const [first, second] = [at("CAR01"), at("CAR11")];
      const a = lines[first].split(",");
      const b = lines[second].split(",");
      [a[2], b[2]] = [b[2], a[2]];
      lines[first] = a.join(",");
      lines[second] = b.join(",");
      text = lines.join("\n");
    }
    writeFileSync(path.join(data, name), text);
  }
  const tables = path.join(scratch, "new-tables");
  execFileSync(tool, ["build", data, tables], { encoding: "utf8" });
  return tables;
}

function startServer(program, tables, ...extra) {
  return new Promise((resolve, reject) => {
    // Run beside the tables, so that the page (and its screenshots) names
    // them as a user would, not by this machine's path.
    const child = spawn(path.resolve(program), ["--tables", path.basename(tables), "--port", "0", "--threads", "4",
                                                ...extra],
                        { stdio: ["ignore", "pipe", "pipe"], cwd: path.dirname(path.resolve(tables)) });
    let output = "";
    let errors = "";
    const timer = setTimeout(() => reject(new Error(`krv-serve printed no address: ${output}${errors}`)), 20000);
    child.stderr.on("data", (data) => { errors += data; });
    child.stdout.on("data", (data) => {
      output += data;
      const match = output.match(/serving (http:\/\/\S+)/);
      if (match) {
        clearTimeout(timer);
        resolve({ child, url: match[1], errors: () => errors });
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`krv-serve ended with ${code}: ${errors}`));
    });
  });
}

function stopServer(server) {
  return new Promise((resolve) => {
    if (server.child.exitCode !== null) { resolve(server.child.exitCode); return; }
    const timer = setTimeout(() => server.child.kill("SIGKILL"), 10000);
    server.child.removeAllListeners("exit");
    server.child.on("exit", (code) => { clearTimeout(timer); resolve(code); });
    server.child.kill("SIGTERM");
  });
}

// krv-group's responses for `requests`, one per request, in order.
function groupWithTool(program, tables, requests, scratch) {
  const input = path.join(scratch, `requests-${Date.now()}.jsonl`);
  writeFileSync(input, requests.map((request) => JSON.stringify(request)).join("\n") + "\n");
  const output = execFileSync(program, ["--tables", tables, "--quiet", input], { encoding: "utf8" });
  return output.split("\n").filter(Boolean).map((line) => JSON.parse(line));
}

// What the page shows for each episode, read from the result cards.
async function shownEpisodes(page) {
  return page.$$eval('[data-testid="episode-result"]', (cards) => cards.map((card) => ({
    serviceLines: [...card.querySelectorAll('[data-testid="service-line"]')].map((node) => node.textContent),
    dominant: card.querySelector('[data-testid="dominant-service-line"]')?.textContent ?? null,
    npoc: card.querySelector('[data-testid="npoc"]')?.textContent ?? null,
    success: card.querySelector(".badge")?.textContent ?? null,
  })));
}

function expectedEpisodes(response) {
  return response.Episodes.map((episode) => ({
    serviceLines: episode.ServiceLine ?? [],
    dominant: episode.DominantServiceLine === undefined ? null : episode.DominantServiceLine || "(none)",
    npoc: episode.DominantNpoc === undefined ? null : episode.DominantNpoc || "(none)",
    success: episode.Success ? "episode success" : "episode failed",
  }));
}

async function groupAndWait(page, keys) {
  const answered = page.waitForResponse((response) => /\/api\/(group|explain)$/.test(response.url()));
  await page.keyboard.press(keys);
  const response = await answered;
  assert.equal(response.status(), 200, `the server answered ${response.status()}`);
  await page.waitForFunction(() => /^(Grouped|Explained) in/.test(document.getElementById("status").textContent));
  return response.text();
}

// Sets a field of the form: items with few codes are a choice of them.
async function setField(page, selector, value) {
  const tag = await page.$eval(selector, (node) => node.tagName);
  if (tag === "SELECT") await page.selectOption(selector, value);
  else await page.fill(selector, value);
}

// Types `values` into a list field by keyboard: Enter after each entry adds
// the next one, as a coder would type a list.
async function typeList(page, episodeIndex, field, values) {
  const first = page.locator(`#episode-${episodeIndex}-${field}-0`);
  if (await first.count() === 0) await page.click(`#episode-${episodeIndex}-${field}-add`);
  for (let position = 0; position < values.length; ++position) {
    const entry = page.locator(`#episode-${episodeIndex}-${field}-${position}`);
    await entry.focus();
    await entry.fill("");
    await page.keyboard.type(values[position].toLowerCase());  // the page upper-cases codes
    if (position + 1 < values.length) await page.keyboard.press("Enter");
  }
}

async function main() {
  const args = options();
  mkdirSync(args.artifacts, { recursive: true });
  const scratch = mkdtempSync(path.join(tmpdir(), "krv-browser-"));
  const server = await startServer(args.server, args.tables);
  runningServer = server.child;
  const root = typeof process.getuid === "function" && process.getuid() === 0;
  const launchArgs = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync",
  ];
  // Chromium refuses to start as root with its sandbox; users keep theirs.
  if (root) launchArgs.push("--no-sandbox");
  const profile = path.join(scratch, "profile");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, chromiumSandbox: !root, args: launchArgs,
    viewport: { width: 1366, height: 768 }, acceptDownloads: true,
  });
  context.setDefaultTimeout(kStepMilliseconds);
  let failed = null;
  try {
    const page = context.pages()[0] ?? await context.newPage();
    const pageErrors = [];
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    page.on("console", (message) => { if (message.type() === "error") pageErrors.push(message.text()); });

    await page.goto(server.url);
    await page.waitForSelector('body[data-ready="true"]');
    const tables = await (await page.request.get(new URL("api/tables", server.url).href)).json();
    console.log(`page ready; explanation export: ${tables.Explain}`);

    // 1. A case typed in the form, grouped with Ctrl+Enter.
    const request = {
      Group: "APC",
      Spell: { Id: "S1001", Episodes: [{
        Id: "E1", PROCODET: "PRV01", Age: "67", SEX: "1", CLASSPAT: "1", ADMIMETH: "21", MAINSPEF: "170",
        TRETSPEF: "170", Diagnosis: ["I210", "E119", "I10X"], Procedure: ["K401", "Y534", "Z942"],
      }] },
    };
    await page.selectOption("#mode", "APC");
    await page.fill("#spell-Id", request.Spell.Id);
    const episode = request.Spell.Episodes[0];
    for (const name of ["Id", "PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF"]) {
      await setField(page, `#episode-0-${name}`, episode[name]);
    }
    await typeList(page, 0, "Diagnosis", episode.Diagnosis);
    await typeList(page, 0, "Procedure", episode.Procedure);
    const answer = await groupAndWait(page, "Control+Enter");
    const [expected] = groupWithTool(args.group, args.tables, [request], scratch);
    assert.equal(answer, JSON.stringify(expected), "the server's answer is krv-group's response");
    assert.deepEqual(await shownEpisodes(page), expectedEpisodes(expected), "shown episode results");
    assert.ok(expected.Episodes[0].ServiceLine.length > 0, "the case gets service lines");
    const spellShown = await page.textContent('[data-testid="spell-result"] [data-testid="dominant-service-line"]');
    assert.equal(spellShown, expected.DominantServiceLine);
    // The JSON view shows exactly the request the form built.
    await page.click("#tab-json");
    assert.deepEqual(JSON.parse(await page.inputValue("#json-text")), request, "the form's request");
    await page.click("#tab-form");
    await page.click("#raw summary");
    assert.equal(await page.textContent("#raw-text"), answer, "raw response one click away");
    await page.screenshot({ path: path.join(args.artifacts, "workbench.png"), fullPage: true });

    // 2. An error appears beside the field it concerns.
    await page.fill("#episode-0-Age", "999");
    await groupAndWait(page, "Control+Enter");
    assert.equal(await page.getAttribute("#episode-0-Age", "aria-invalid"), "true", "Age is marked");
    assert.match(await page.textContent("#episode-0-Age-error"), /Age "999" is invalid/);
    await page.fill("#episode-0-Age", "67");

    // 3. A second episode copies what the schema says persists.
    await page.click("#add-episode");
    assert.equal(await page.inputValue("#episode-1-PROCODET"), "PRV01", "persistOnCopy item copied");
    assert.equal(await page.inputValue("#episode-1-Diagnosis-0"), "I210", "first diagnosis copied");
    assert.equal(await page.locator("#episode-1-Diagnosis-1").count(), 0, "persistOnCopyLimit 1");
    assert.equal(await page.locator("#episode-1-Procedure-0").count(), 0, "Procedure does not persist");
    await page.click('button[aria-label="Remove episode 2"]');

    // 3b. The other mode: its own fields with their defaults, the rest kept.
    await page.selectOption("#mode", "NAC");
    assert.equal(await page.locator("#episode-0-CLASSPAT").count(), 0, "APC-only field gone");
    assert.equal(await page.inputValue("#episode-0-ATTENDED"), "5", "NAC field with its default");
    assert.equal(await page.inputValue("#episode-0-REFSOURC"), "05", "default keeps its leading zero");
    assert.equal(await page.inputValue("#episode-0-Diagnosis-0"), "I210", "shared field kept");
    await page.click("#tab-json");
    const nacRequest = JSON.parse(await page.inputValue("#json-text"));
    await page.click("#tab-form");
    assert.equal(nacRequest.Group, "NAC");
    assert.equal(nacRequest.Spell.Episodes[0].CLASSPAT, undefined);
    await groupAndWait(page, "Control+Enter");
    const [nacExpected] = groupWithTool(args.group, args.tables, [nacRequest], scratch);
    assert.deepEqual(await shownEpisodes(page), expectedEpisodes(nacExpected), "NAC results");
    assert.equal(await page.locator('[data-testid="spell-result"] [data-testid="dominant-service-line"]').count(), 0,
                 "NAC hides the spell's output");
    await page.selectOption("#mode", "APC");

    // 4. A file of cases: load it, pick the two-episode case, group it.
    const examples = readFileSync(path.join(args.examples, "apc.jsonl"), "utf8").split("\n").filter(Boolean);
    const chooser = page.waitForEvent("filechooser");
    await page.click("#load");
    await (await chooser).setFiles(path.join(args.examples, "apc.jsonl"));
    await page.waitForSelector("#loaded-cases:not([hidden])");
    await page.selectOption("#case-choice", "1");
    await page.waitForSelector("#episode-1-Id");
    const loaded = JSON.parse(examples[1]);
    await groupAndWait(page, "Control+Enter");
    const [loadedExpected] = groupWithTool(args.group, args.tables, [loaded], scratch);
    assert.deepEqual(await shownEpisodes(page), expectedEpisodes(loadedExpected), "loaded case results");
    assert.equal(await page.textContent("#raw-text"), JSON.stringify(loadedExpected));

    // 5. Save the case as a JSON Lines line and load it back unchanged.
    const download = page.waitForEvent("download");
    await page.click("#save");
    const saved = path.join(scratch, "saved.jsonl");
    await (await download).saveAs(saved);
    const savedText = readFileSync(saved, "utf8");
    assert.ok(savedText.endsWith("\n") && savedText.split("\n").length === 2, "one line");
    assert.deepEqual(JSON.parse(savedText), loaded, "the saved line is the loaded case");
    await page.click("#new-case");
    const back = page.waitForEvent("filechooser");
    await page.click("#load");
    await (await back).setFiles(saved);
    await page.waitForSelector("#episode-1-Id");
    await page.click("#tab-json");
    assert.deepEqual(JSON.parse(await page.inputValue("#json-text")), loaded, "loaded back unchanged");

    // 6. A text that is not JSON gets the plug-in's own answer.
    await page.fill("#json-text", '{"Group": "APC", "Spell": ');
    await groupAndWait(page, "Control+Enter");
    assert.equal(await page.textContent("#raw-text"), "{}");
    await page.waitForSelector('[data-testid="malformed"]');
    if (tables.Explain) {
      await groupAndWait(page, "Control+Shift+Enter");
      assert.equal(await page.textContent("#raw-text"), "{}");
      assert.match(await page.textContent("#explanation-body"), /Nothing was explained/);
    }
    await page.fill("#json-text", JSON.stringify(request));
    await page.click("#tab-form");

    // 7. The explanation, when the plug-in has one.
    if (tables.Explain) {
      await page.fill("#why-not", "all");
      const explained = JSON.parse(await groupAndWait(page, "Control+Shift+Enter"));
      assert.deepEqual(explained.Response, expected, "the explanation carries the exact response");
      assert.equal(await page.textContent("#raw-text"), JSON.stringify(expected), "the raw response, exactly");
      await page.waitForSelector("#explanation:not([hidden]) #explanation-body > *");
      assert.ok(await page.locator("#explanation .tree li").count() >= Object.keys(explained).length - 1,
                "every explanation member is shown");
      if (typeof explained.Explained === "boolean") {
        // The plug-in's own document is also shown in readable form: one
        // section per episode, with the rules that fired.
        assert.equal(await page.locator('[data-testid="episode-explanation"]').count(),
                     explained.Episodes.filter((episode) => episode.Processed).length);
        const fired = explained.Episodes[0].GroupKeys.map((key) => key.Trigger.Rule);
        const shown = await page.textContent("#explanation-body");
        for (const rule of fired) assert.ok(shown.includes(rule), `rule ${rule} is shown`);
      }
      assert.deepEqual(await shownEpisodes(page), expectedEpisodes(expected), "results beside the explanation");
      await page.screenshot({ path: path.join(args.artifacts, "workbench-explain.png"), fullPage: true });
    } else {
      assert.equal(await page.isDisabled("#explain"), true, "no export: Explain is off");
      await groupAndWait(page, "Control+Enter");
      assert.equal(await page.isHidden("#explanation"), true);
    }

    // 8. Keyboard: every control of the case is reached with Tab.
    await page.focus("#mode");
    const reached = new Set();
    for (let i = 0; i < 60; ++i) {
      await page.keyboard.press("Tab");
      reached.add(await page.evaluate(() => document.activeElement.id));
    }
    for (const id of ["spell-Id", "episode-0-Age", "episode-0-Diagnosis-0", "episode-0-Diagnosis-add", "add-episode"]) {
      assert.ok(reached.has(id), `Tab reaches #${id}`);
    }

    // 9. A CSV file of cases: grouped whole, as krv-group --csv groups it.
    await page.click("#new-case");
    const csvPath = path.join(args.examples, "apc.csv");
    const csvChooser = page.waitForEvent("filechooser");
    await page.click("#load");
    await (await csvChooser).setFiles(csvPath);
    await page.waitForSelector('[data-testid="batch-row"]');
    await page.waitForFunction(() => /^Grouped apc\.csv/.test(document.getElementById("batch-status").textContent));
    const csvOutput = execFileSync(args.group, ["--tables", args.tables, "--csv", "--mode", "APC", "--quiet", csvPath],
                                   { encoding: "utf8" });
    const [csvHeader, ...csvLines] = csvOutput.split("\n").filter(Boolean);
    const columns = csvHeader.split(",");
    const expectedRows = csvLines.map((line) => {
      const cells = line.split(",");
      const cell = (name) => cells[columns.indexOf(name)];
      return { id: cell("Id"), dominant: cell("DominantServiceLine"),
               lines: cell("ServiceLine").split(";").filter(Boolean).join(", "), success: cell("Success") };
    });
    const shownRows = () => page.$$eval('[data-testid="batch-row"]', (rows) => rows.map((row) => ({
      id: row.querySelector('[data-column="Id"]').textContent,
      dominant: row.querySelector('[data-column="DominantServiceLine"]').textContent,
      lines: row.querySelector('[data-column="ServiceLine"]').textContent,
      success: row.querySelector('[data-column="Success"]').textContent === "success" ? "true" : "false",
    })));
    assert.deepEqual(await shownRows(), expectedRows, "the table shows krv-group --csv's service lines");
    await page.screenshot({ path: path.join(args.artifacts, "workbench-batch.png"), fullPage: true });
    // Failures only.
    await page.check("#batch-failures");
    const failedRows = expectedRows.filter((row) => row.success !== "true");
    assert.ok(failedRows.length > 0, "the example file has failed episodes");
    assert.deepEqual(await shownRows(), failedRows, "filtered to the failed episodes");
    // Open a failed row: its case in the form, with its explanation.
    const opened = page.waitForResponse((response) => /\/api\/(group|explain)$/.test(response.url()));
    await page.focus('[data-testid="batch-row"]');
    await page.keyboard.press("Enter");
    assert.equal((await opened).status(), 200);
    await page.waitForFunction(() => /^(Grouped|Explained) in/.test(document.getElementById("status").textContent));
    const firstFailed = (await page.$$eval('[data-testid="batch-row"] [data-column="SpellId"]',
                                           (cells) => cells.map((cell) => cell.textContent)))[0];
    assert.equal(await page.inputValue("#spell-Id"), firstFailed, "the row's case is in the form");
    if (tables.Explain) await page.waitForSelector("#explanation:not([hidden]) #explanation-body > *");
    assert.ok(await page.locator('[data-testid="episode-result"] .badge.failed').count() > 0,
              "the failed episode is shown failed");
    await page.uncheck("#batch-failures");

    // 10. Codes from the tables as the coder types; a refused code is marked.
    await page.click("#new-case");
    await typeList(page, 0, "Diagnosis", ["I2"]);
    const option = page.locator("#episode-0-Diagnosis-0-choices option").first();
    await option.waitFor({ state: "attached" });
    const suggested = await page.$$eval("#episode-0-Diagnosis-0-choices option", (options) =>
      options.map((node) => node.value));
    assert.ok(suggested.length > 0 && suggested.every((code) => code.startsWith("I2")), "suggestions start I2");
    // Picking a suggestion puts the code in the field, as a coder's choice would.
    await page.fill("#episode-0-Diagnosis-0", suggested[0]);
    await page.waitForFunction(() => !document.getElementById("episode-0-Diagnosis-0").classList.contains("unknown-code"));
    assert.equal(await page.isHidden("#episode-0-Diagnosis-0-check"), true, "a listed code is not marked");
    await page.fill("#episode-0-Diagnosis-0", "X999");
    await page.waitForSelector("#episode-0-Diagnosis-0.unknown-code");
    assert.match(await page.textContent("#episode-0-Diagnosis-0-check"), /not in the ICD list/);
    assert.equal(await page.$eval("#episode-0-SEX", (node) => node.tagName), "SELECT", "SEX is a choice");

    assert.deepEqual(pageErrors, [], "no errors in the page");

    // 11. Two table sets: a moved dominant service line is marked, for a
    // file and for a case.
    const moved = buildMovedTables(args["tables-tool"], args["demo-data"], scratch);
    // Both sets side by side in one folder, so that the page names them
    // "old-tables" and "new-tables", as a table author would.
    cpSync(args.tables, path.join(scratch, "old-tables"), { recursive: true });
    const second = await startServer(args.server, path.join(scratch, "old-tables"), "--against", "new-tables");
    try {
      await page.goto(second.url);
      await page.waitForSelector('body[data-ready="true"]');
      assert.equal(await page.isVisible("#compare"), true, "the comparison is offered");
      const movedChooser = page.waitForEvent("filechooser");
      await page.click("#load");
      await (await movedChooser).setFiles(csvPath);
      await page.waitForSelector('[data-testid="move"]');
      const moves = await page.$$eval('[data-testid="move"]', (rows) => rows.map((row) =>
        [...row.querySelectorAll("td")].map((cell) => cell.textContent)));
      // compare ends with 1 when cases differ.
      const compared = spawnSync(args.group, ["compare", "--tables", args.tables, "--against", moved, "--csv",
                                              "--mode", "APC", "--summary", path.join(scratch, "moves.json"),
                                              "--quiet", csvPath], { encoding: "utf8" });
      assert.equal(compared.status, 1, compared.stderr);
      const expectedMoves = JSON.parse(readFileSync(path.join(scratch, "moves.json"), "utf8")).Moves
        .map((move) => [move.Record, move.From, move.To, String(move.Count)]);
      assert.ok(expectedMoves.length > 0, "the moved set moves a service line");
      assert.deepEqual(moves, expectedMoves, "the moves krv-group compare counts");
      await page.screenshot({ path: path.join(args.artifacts, "workbench-compare.png"), fullPage: true });
      // The case whose line moved, old and new side by side.
      const movedCase = JSON.parse(examples[0]);
      await page.click("#tab-json");
      await page.fill("#json-text", JSON.stringify(movedCase));
      await page.click("#tab-form");
      await page.click("#compare");
      await page.waitForSelector('[data-testid="side-new"] [data-testid="changed"][data-item="DominantServiceLine"]');
      const [oldLine, newLine] = await Promise.all(["old", "new"].map((side) => page.textContent(
        `[data-testid="side-${side}"] [data-testid="changed"][data-item="DominantServiceLine"]`)));
      assert.deepEqual([oldLine, newLine], [expectedMoves[0][1], expectedMoves[0][2]], "the move, side by side");
      await page.screenshot({ path: path.join(args.artifacts, "workbench-compare-case.png"), fullPage: true });
      assert.deepEqual(pageErrors, [], "no errors in the page");
    } finally {
      const code = await stopServer(second);
      if (code !== 0) throw new Error(`krv-serve --against stopped with ${code}: ${second.errors()}`);
    }
    console.log("workbench page: all checks passed");
  } catch (error) {
    failed = error;
    try {
      const page = context.pages()[0];
      if (page) await page.screenshot({ path: path.join(args.artifacts, "workbench-failure.png"), fullPage: true });
    } catch (ignored) { /* the failure itself is what matters */ }
  } finally {
    await context.close();
    const code = await stopServer(server);
    if (!failed && code !== 0) failed = new Error(`krv-serve stopped with ${code}: ${server.errors()}`);
    rmSync(scratch, { recursive: true, force: true });
  }
  if (failed) throw failed;
}

const timer = setTimeout(() => {
  console.error(`workbench page: no result within ${kTestSeconds} s`);
  if (runningServer && runningServer.exitCode === null) runningServer.kill("SIGKILL");
  process.exit(1);
}, kTestSeconds * 1000);
main().then(() => { clearTimeout(timer); }, (error) => {
  console.error(error && error.stack ? error.stack : error);
  process.exit(1);
});
