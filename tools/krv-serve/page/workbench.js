// The grouping workbench: builds a request from the plug-in's schema, sends
// it to the server's /api/group or /api/explain, and shows the answer; groups
// whole files of cases (/api/batch) into a table whose rows open in the form;
// offers the codes the tables accept as the coder types (/api/codes).
//
// The case lives in one place, `state.request`, a request object exactly as a
// host would send it. The form and the JSON view are two editors of it; the
// form keeps every member it does not show, so nothing loaded is lost.
"use strict";

const state = {
  schema: null,          // the schema document
  modes: new Map(),      // mode name -> mode object of the schema
  explain: false,        // the plug-in has the explanation export
  request: null,         // the case being edited
  rawText: null,         // JSON view text that is not valid JSON, sent as it is
  loadedLines: [],       // the lines of the last loaded file
  lastErrors: null,      // errors of the last response, shown beside the fields
  codeItems: new Map(),  // item -> {Lists, Total, codes: all of them for a few-valued item, else null}
  batch: null,           // the last /api/batch answer
  batchFile: null,       // {name, text} of the file it grouped
  batchSort: { key: "Line", descending: false },
  batchPage: 0,
  against: null,         // the second table set of --against, or null
  comparison: null,      // the last file comparison
};

// Items with at most this many codes are offered as a choice of them all.
const kFewCodes = 15;

const $ = (id) => document.getElementById(id);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name === "class") node.className = value;
    else if (name === "text") node.textContent = value;
    else if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? "" : String(value));
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// ---- The schema: which fields a mode takes, with their attributes ----------

function attributesOf(field) {
  const attributes = {};
  for (const [name, value] of Object.entries(field)) {
    if (name !== "Name" && name !== "Type") attributes[name] = value;
  }
  return attributes;
}

function currentMode() {
  const name = state.request && typeof state.request.Group === "string" ? state.request.Group : "";
  return state.modes.get(name) || null;
}

function episodeFields(mode) {
  return mode ? mode.InputEpisodeFields || [] : [];
}

function spellFields(mode) {
  return mode ? mode.InputSpellFields || [] : [{ Name: "Id", Type: "string" }];
}

// The case the page starts with: the mode's defaults, one empty diagnosis.
function newEpisode(mode, previous, number) {
  const episode = {};
  for (const field of episodeFields(mode)) {
    const attributes = attributesOf(field);
    if (field.Name === "Id") { episode.Id = "E" + number; continue; }
    const copied = previous && attributes.persistOnCopy === "true" && previous[field.Name] !== undefined;
    if (field.Type === "stringarray") {
      let entries = [];
      if (copied && Array.isArray(previous[field.Name])) {
        const limit = Number.parseInt(attributes.persistOnCopyLimit ?? "", 10);
        entries = previous[field.Name].slice(0, Number.isNaN(limit) ? undefined : limit);
      }
      episode[field.Name] = entries;
    } else if (copied) {
      episode[field.Name] = previous[field.Name];
    } else {
      episode[field.Name] = attributes.default ?? "";
    }
  }
  return episode;
}

function newRequest(modeName) {
  const mode = state.modes.get(modeName) || null;
  const episode = newEpisode(mode, null, 1);
  for (const field of episodeFields(mode)) {
    if (field.Type === "stringarray" && attributesOf(field).required === "true") episode[field.Name] = [""];
  }
  return { Group: modeName, Spell: { Id: "S1", Episodes: [episode] } };
}

// ---- Reading and writing the case --------------------------------------------

function spellOf(request) {
  if (!request.Spell || typeof request.Spell !== "object" || Array.isArray(request.Spell)) request.Spell = {};
  return request.Spell;
}

function episodesOf(request) {
  const spell = spellOf(request);
  if (!Array.isArray(spell.Episodes)) spell.Episodes = [];
  return spell.Episodes;
}

function requestText() {
  if (state.rawText !== null) return state.rawText;
  return JSON.stringify(state.request);
}

function setRequest(request) {
  state.request = request;
  state.rawText = null;
  state.lastErrors = null;
  renderForm();
  if (!$("json-view").hidden) showJson();
}

// ---- The form ----------------------------------------------------------------

function fieldErrors(episodeIndex, name, position) {
  const errors = [];
  if (!state.lastErrors) return errors;
  const list = episodeIndex === null ? state.lastErrors.spell : state.lastErrors.episodes[episodeIndex] || [];
  for (const error of list) {
    if (error.Field !== name) continue;
    const index = error.Index === undefined || error.Index === "" ? null : Number(error.Index);
    if (position === undefined ? index === null || Number.isNaN(index) : index === position) errors.push(error);
  }
  return errors;
}

function errorText(error) {
  const value = error.Value ? ` "${error.Value}"` : "";
  return `${error.Field}${value} ${error.Message}`;
}

function describeErrors(input, errors, id) {
  if (errors.length === 0) return null;
  input.setAttribute("aria-invalid", "true");
  input.setAttribute("aria-describedby", id);
  return element("p", { class: "field-error", id }, errors.map(errorText).join("; "));
}

function uppercaseInput(input) {
  const start = input.selectionStart;
  const end = input.selectionEnd;
  input.value = input.value.toUpperCase();
  input.setSelectionRange(start, end);
}

// What the tables say an item holds, for its label: the validation lists
// its codes come from.
function meaningOf(name) {
  const item = state.codeItems.get(name);
  if (!item) return null;
  const lists = item.Lists.filter((list) => list !== name);
  return element("span", { class: "meaning" },
    ` · ${item.Total} ${lists.length ? `${lists.join(", ")} ` : ""}code${item.Total === 1 ? "" : "s"} in the tables`);
}

// The codes of `item` that start with `prefix`, as the server lists them;
// answers are kept, so that a form drawn again asks nothing new.
const codeAnswers = new Map();
function codesFor(item, prefix) {
  const key = `${item}\n${prefix}`;
  if (!codeAnswers.has(key)) {
    if (codeAnswers.size > 2000) codeAnswers.clear();
    const query = new URLSearchParams({ item, prefix, limit: "30" });
    codeAnswers.set(key, fetchJson(`api/codes?${query}`).then((answer) => answer.body, () => null));
  }
  return codeAnswers.get(key);
}

// Marks a value that the tables' lists lack, before anything is grouped.
function markCode(input, note, unknown, item) {
  input.classList.toggle("unknown-code", unknown);
  note.hidden = !unknown;
  note.textContent = unknown ? `not in the ${state.codeItems.get(item).Lists.join(", ")} list of these tables` : "";
  const described = (input.getAttribute("aria-describedby") || "").split(" ").filter((id) => id && id !== note.id);
  if (unknown) described.push(note.id);
  if (described.length) input.setAttribute("aria-describedby", described.join(" "));
  else input.removeAttribute("aria-describedby");
}

// Offers the codes that start with what is typed (a datalist, filled as the
// coder types) and marks a code the tables would refuse. `extra` is kept
// among the suggestions (the schema's default).
function offerCodes(input, item, datalist, note, extra) {
  let asked = 0;
  const update = async () => {
    const value = input.value;
    const ticket = ++asked;
    const answer = await codesFor(item, value);
    if (!answer || ticket !== asked || input.value !== value) return;
    const codes = answer.Codes.slice();
    if (extra !== undefined && extra.startsWith(value) && !codes.includes(extra)) codes.unshift(extra);
    datalist.replaceChildren(...codes.map((code) => element("option", { value: code })));
    markCode(input, note, value !== "" && answer.Codes[0] !== value, item);
  };
  input.addEventListener("input", update);
  input.addEventListener("focus", update);
  update();
}

// The few codes of an item as a choice of them all; a value the tables
// lack (a loaded case) stays chosen and marked, and blank is blank.
function codeChoice(record, field, id, item, attributes) {
  const value = typeof record[field.Name] === "string" ? record[field.Name] : "";
  const codes = item.codes;
  const select = element("select", {
    id, "data-field": field.Name, "aria-required": attributes.required === "true" ? "true" : null,
  }, element("option", { value: "" }, "(blank)"),
  ...codes.map((code) => element("option", { value: code },
    attributes.default === code ? `${code} (default)` : code)));
  if (value !== "" && !codes.includes(value)) {
    select.append(element("option", { value }, `${value} (not in the tables)`));
  }
  select.value = value;
  return select;
}

function textField(record, field, idBase, episodeIndex) {
  const attributes = attributesOf(field);
  const id = `${idBase}-${field.Name}`;
  const value = typeof record[field.Name] === "string" ? record[field.Name] : "";
  const item = state.codeItems.get(field.Name);
  const note = element("p", { class: "code-check", id: `${id}-check`, hidden: true });
  let input;
  let choices = null;
  if (item && item.codes) {
    input = codeChoice(record, field, id, item, attributes);
    input.addEventListener("change", () => {
      record[field.Name] = input.value;
      markCode(input, note, input.value !== "" && !item.codes.includes(input.value), field.Name);
      changed();
    });
    markCode(input, note, value !== "" && !item.codes.includes(value), field.Name);
  } else {
    // An emptied field is sent empty: the placeholder says so rather than
    // showing a default that would not be sent.
    input = element("input", {
      type: "text", id, value, spellcheck: "false", autocomplete: "off",
      "data-field": field.Name, "aria-required": attributes.required === "true" ? "true" : null,
      placeholder: attributes.default !== undefined ? `blank (the default is ${attributes.default})` : null,
    });
    input.value = value;
    input.addEventListener("input", () => {
      if (attributes.uppercase === "true") uppercaseInput(input);
      record[field.Name] = input.value;
      changed();
    });
    // The schema's default and the tables' codes are offered; any other
    // value may be typed.
    if (attributes.default !== undefined || item) {
      choices = element("datalist", { id: `${id}-choices` },
        attributes.default !== undefined ? element("option", { value: attributes.default }) : null);
      input.setAttribute("list", `${id}-choices`);
    }
    if (item) offerCodes(input, field.Name, choices, note, attributes.default);
  }
  const error = describeErrors(input, fieldErrors(episodeIndex, field.Name), `${id}-error`);
  return element("div", { class: "field" }, choices,
    element("label", { for: id }, field.Name, meaningOf(field.Name), attributes.required === "true"
      ? element("span", { class: "required", title: "required", "aria-hidden": "true" }, " *") : null),
    input, error, note);
}

// A list of codes: one input per entry. Enter adds an entry after this one,
// Backspace in an empty entry removes it.
function listField(record, field, idBase, episodeIndex) {
  const attributes = attributesOf(field);
  // A list the case lacks is added only when an entry is, so that showing
  // a loaded case never changes it.
  const entries = Array.isArray(record[field.Name]) ? record[field.Name] : [];
  const attach = () => { record[field.Name] = entries; };
  const id = `${idBase}-${field.Name}`;
  const list = element("ol", { class: "entries", id: `${id}-entries`, "aria-label": field.Name });
  const focusEntry = (position) => {
    renderForm();
    const target = document.getElementById(`${id}-${position}`) || document.getElementById(`${id}-add`);
    if (target) target.focus();
  };
  entries.forEach((entry, position) => {
    const entryId = `${id}-${position}`;
    const input = element("input", {
      type: "text", id: entryId, spellcheck: "false", autocomplete: "off",
      "data-field": field.Name, "data-position": position, "aria-label": `${field.Name} ${position + 1}`,
    });
    input.value = typeof entry === "string" ? entry : JSON.stringify(entry);
    input.addEventListener("input", () => {
      if (attributes.uppercase === "true") uppercaseInput(input);
      entries[position] = input.value;
      changed();
    });
    const note = element("p", { class: "code-check", id: `${entryId}-check`, hidden: true });
    let choices = null;
    if (state.codeItems.has(field.Name)) {
      choices = element("datalist", { id: `${entryId}-choices` });
      input.setAttribute("list", `${entryId}-choices`);
      offerCodes(input, field.Name, choices, note);
    }
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && !event.ctrlKey && !event.metaKey) {
        event.preventDefault();
        entries.splice(position + 1, 0, "");
        changed();
        focusEntry(position + 1);
      } else if (event.key === "Backspace" && input.value === "" && entries.length > 0) {
        event.preventDefault();
        entries.splice(position, 1);
        changed();
        focusEntry(Math.max(position - 1, 0));
      }
    });
    const error = describeErrors(input, fieldErrors(episodeIndex, field.Name, position), `${entryId}-error`);
    list.append(element("li", {},
      element("span", { class: "position", "aria-hidden": "true" }, position + 1),
      input, choices,
      element("button", {
        type: "button", class: "small", "aria-label": `Remove ${field.Name} ${position + 1}`, title: "Remove",
        onclick: () => { entries.splice(position, 1); changed(); focusEntry(Math.min(position, entries.length - 1)); },
      }, "×"),
      error, note));
  });
  const listError = describeErrors(list, fieldErrors(episodeIndex, field.Name), `${id}-error`);
  const limit = attributes.requiredLimit ? ` (at least ${attributes.requiredLimit})` : "";
  return element("div", { class: "field list" },
    element("label", { for: entries.length ? `${id}-0` : `${id}-add` }, field.Name, meaningOf(field.Name),
      attributes.required === "true"
        ? element("span", { class: "required", title: `required${limit}`, "aria-hidden": "true" }, " *") : null),
    list, listError,
    element("button", {
      type: "button", class: "small", id: `${id}-add`,
      onclick: () => { entries.push(""); attach(); changed(); focusEntry(entries.length - 1); },
    }, `Add ${field.Name.toLowerCase()}`));
}

function extraNames(record, fields) {
  const shown = new Set(fields.map((field) => field.Name));
  return Object.keys(record).filter((name) => !shown.has(name) && !name.startsWith("Episodes"));
}

function renderSpell(mode) {
  const spell = spellOf(state.request);
  const container = $("spell-fields");
  container.replaceChildren(element("legend", {}, "Spell"));
  const fields = element("div", { class: "fields" });
  for (const field of spellFields(mode)) fields.append(textField(spell, field, "spell", null));
  const spellErrors = state.lastErrors ? state.lastErrors.spell.filter((error) => error.Field !== "Id") : [];
  container.append(fields);
  if (spellErrors.length) {
    container.append(element("p", { class: "field-error" }, spellErrors.map(errorText).join("; ")));
  }
}

function renderEpisode(mode, episodes, index) {
  const episode = episodes[index];
  const idBase = `episode-${index}`;
  const fields = element("div", { class: "fields" });
  for (const field of episodeFields(mode)) {
    fields.append(field.Type === "stringarray"
      ? listField(episode, field, idBase, index)
      : textField(episode, field, idBase, index));
  }
  const others = extraNames(episode, episodeFields(mode));
  const beyond = mode && index >= mode.MaxEpisodes
    ? element("span", { class: "beyond" }, `beyond the ${mode.MaxEpisodes} episode(s) this mode groups`) : null;
  const fieldset = element("fieldset", { class: "episode", "data-index": index },
    element("legend", {}, `Episode ${index + 1}`,
      element("button", {
        type: "button", class: "small remove-episode", "aria-label": `Remove episode ${index + 1}`,
        onclick: () => {
          episodes.splice(index, 1);
          changed();
          renderForm();
          $("add-episode").focus();
        },
      }, "Remove"), beyond),
    fields,
    others.length
      ? element("p", { class: "muted" }, "Also sent: " + others.map((name) =>
          `${name} = ${JSON.stringify(episode[name])}`).join(", ") + " (edit in the JSON view)")
      : null);
  const episodeErrors = state.lastErrors ? (state.lastErrors.episodes[index] || []).filter((error) =>
    !episodeFields(mode).some((field) => field.Name === error.Field)) : [];
  if (episodeErrors.length) {
    fieldset.append(element("p", { class: "field-error" }, episodeErrors.map(errorText).join("; ")));
  }
  return fieldset;
}

function renderForm() {
  const mode = currentMode();
  const select = $("mode");
  const modeName = typeof state.request.Group === "string" ? state.request.Group : "";
  if (!state.modes.has(modeName)) {
    // A loaded case may name a mode the plug-in lacks: keep it selectable,
    // so that the plug-in's own answer to it can be seen.
    if (![...select.options].some((option) => option.value === modeName)) {
      select.append(element("option", { value: modeName }, `${modeName || "(none)"} (unknown)`));
    }
  }
  select.value = modeName;
  $("mode-description").textContent = mode ? mode.Description : "not a mode of this plug-in";
  renderSpell(mode);
  const episodes = episodesOf(state.request);
  const container = $("episodes");
  container.replaceChildren(...episodes.map((_, index) => renderEpisode(mode, episodes, index)));
  const full = mode && episodes.length >= mode.MaxEpisodes;
  $("add-episode").disabled = Boolean(full);
  $("episode-note").textContent = mode
    ? `${episodes.length} of at most ${mode.MaxEpisodes} episode(s)` : "";
  const rootExtras = Object.keys(state.request).filter((name) => name !== "Group" && name !== "Spell");
  const spellExtras = extraNames(spellOf(state.request), spellFields(mode));
  const notes = [];
  if (rootExtras.length) notes.push("request members " + rootExtras.join(", "));
  if (spellExtras.length) notes.push("spell items " + spellExtras.join(", "));
  $("extras").textContent = notes.length ? `Also sent: ${notes.join("; ")} (edit in the JSON view).` : "";
}

function changed() {
  state.rawText = null;
}

function switchMode(modeName) {
  const oldMode = currentMode();
  const newMode = state.modes.get(modeName) || null;
  state.request.Group = modeName;
  // Items that only the old mode takes are dropped; the new mode's missing
  // items get their defaults. Items both take keep their values.
  const oldNames = new Set(episodeFields(oldMode).map((field) => field.Name));
  const newNames = new Set(episodeFields(newMode).map((field) => field.Name));
  episodesOf(state.request).forEach((episode, index) => {
    for (const name of oldNames) if (!newNames.has(name)) delete episode[name];
    const filled = newEpisode(newMode, null, index + 1);
    for (const [name, value] of Object.entries(filled)) if (episode[name] === undefined) episode[name] = value;
  });
  state.lastErrors = null;
  changed();
  renderForm();
}

// ---- The JSON view -------------------------------------------------------------

function showJson() {
  $("json-text").value = state.rawText !== null ? state.rawText : JSON.stringify(state.request, null, 2);
  $("json-status").textContent = "";
}

function readJson() {
  const text = $("json-text").value;
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      state.request = parsed;
      state.rawText = null;
      $("json-status").textContent = "";
      return true;
    }
    $("json-status").textContent = "Not a JSON object: Group sends the text as it is, and the form cannot show it.";
  } catch (error) {
    $("json-status").textContent = `Not valid JSON (${error.message}): Group sends the text as it is.`;
  }
  state.rawText = text;
  return false;
}

function selectTab(which) {
  const json = which === "json";
  if (!json && !$("json-view").hidden && !readJson()) {
    $("json-text").focus();
    return;  // the form cannot show a text that is not a request object
  }
  $("tab-form").setAttribute("aria-selected", String(!json));
  $("tab-json").setAttribute("aria-selected", String(json));
  $("tab-form").tabIndex = json ? -1 : 0;
  $("tab-json").tabIndex = json ? 0 : -1;
  $("form-view").hidden = json;
  $("json-view").hidden = !json;
  if (json) showJson(); else renderForm();
}

// ---- Talking to the server -------------------------------------------------------

async function fetchJson(path, options) {
  const response = await fetch(path, options);
  const text = await response.text();
  let body = null;
  try { body = JSON.parse(text); } catch (error) { body = null; }
  if (!response.ok) {
    const message = body && body.Error ? body.Error : `${response.status} ${response.statusText}`;
    throw new Error(message);
  }
  return { body, text };
}

function setStatus(text, bad = false) {
  const status = $("status");
  status.textContent = text;
  status.classList.toggle("bad", bad);
}

function whyNot() {
  const text = $("why-not").value.trim();
  if (text === "") return null;
  if (text.toLowerCase() === "all") return "all";
  return text.split(/[\s,;]+/).filter(Boolean);
}

async function run(explaining) {
  if (!$("json-view").hidden) readJson();
  let body = requestText();
  if (explaining) {
    const why = whyNot();
    if (why !== null && state.rawText === null) body = JSON.stringify({ ...state.request, WhyNot: why });
  }
  setStatus(explaining ? "Explaining…" : "Grouping…");
  $("comparison").hidden = true;
  const started = performance.now();
  try {
    const answer = await fetchJson(explaining ? "api/explain" : "api/group", {
      method: "POST", headers: { "Content-Type": "application/json" }, body,
    });
    const elapsed = Math.round(performance.now() - started);
    let response = answer.body;
    let responseText = answer.text;
    let explanation = null;
    if (explaining && answer.body && typeof answer.body === "object") {
      response = answer.body.Response;
      responseText = leadingMemberText(answer.text, "Response") ?? JSON.stringify(response);
      explanation = { ...answer.body };
      delete explanation.Response;
    }
    showResponse(response, responseText);
    showExplanation(explanation);
    setStatus(`${explaining ? "Explained" : "Grouped"} in ${elapsed} ms`);
  } catch (error) {
    setStatus(`Failed: ${error.message}`, true);
  }
}

// The exact text of the value of `name` when it is the first member of the
// object `text`, as the explanation's "Response" is: the plug-in's bytes,
// which re-serialising the parsed value would not always give back.
function leadingMemberText(text, name) {
  const prefix = `{${JSON.stringify(name)}:`;
  if (!text.startsWith(prefix)) return null;
  let depth = 0;
  let inString = false;
  for (let i = prefix.length; i < text.length; ++i) {
    const c = text[i];
    if (inString) {
      if (c === "\\") ++i;
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
    } else if (c === "{" || c === "[") {
      ++depth;
    } else if (c === "}" || c === "]") {
      if (--depth === 0) return text.slice(prefix.length, i + 1);
    }
  }
  return null;
}

// ---- The result --------------------------------------------------------------------

// The spell's and each episode's success are separate answers: each says
// that its own record carries no error.
function badge(success, what) {
  return element("span", {
    class: `badge ${success ? "ok" : "failed"}`,
    title: what === "spell"
      ? (success ? "spell success: the spell itself has no error" : "spell failed: the spell itself has errors")
      : (success ? "episode success: this episode has no error" : "episode failed: this episode has errors"),
  }, `${what} ${success ? "success" : "failed"}`);
}

function errorList(errors) {
  if (!Array.isArray(errors) || errors.length === 0) return null;
  return element("ul", { class: "errors" }, ...errors.map((error) => {
    const where = error.Index !== undefined && error.Index !== "" ? `[${error.Index}]` : "";
    const section = error.Section ? ` (${error.Section})` : "";
    const value = error.Value ? ` "${error.Value}"` : "";
    return element("li", {}, `${error.Field}${where}${value} ${error.Message}${section}`);
  }));
}

function outcome(record, dominantLines) {
  const rows = element("dl", { class: "outcome" });
  const add = (label, value, testId) => {
    if (value === undefined) return;
    rows.append(element("dt", {}, label), element("dd", { "data-testid": testId }, value));
  };
  add("Dominant service line",
      record.DominantServiceLine !== undefined
        ? element("span", { class: "code" }, record.DominantServiceLine || "(none)") : undefined,
      "dominant-service-line");
  add("NPoC", record.DominantNpoc !== undefined
        ? element("span", { class: "code" }, record.DominantNpoc || "(none)") : undefined, "npoc");
  if (Array.isArray(record.ServiceLine)) {
    const lines = element("ul", { class: "lines", "aria-label": "Service lines" },
      ...record.ServiceLine.map((line) => element("li", {
        "data-testid": "service-line", class: dominantLines.has(line) ? "dominant" : null,
        title: dominantLines.has(line) ? "the dominant service line" : null,
      }, String(line))));
    add("Service lines", record.ServiceLine.length ? lines : "(none)", "service-lines");
  }
  for (const [name, value] of Object.entries(record)) {
    if (["Id", "Success", "Errors", "Episodes", "DominantServiceLine", "DominantNpoc", "ServiceLine"].includes(name)) continue;
    add(name, Array.isArray(value) ? value.join(", ") : String(value), `item-${name}`);
  }
  return rows.childElementCount ? rows : null;
}

function showResponse(response, text) {
  const body = $("result-body");
  $("raw").hidden = false;
  $("raw-text").textContent = text;
  if (!response || typeof response !== "object" || !("Success" in response)) {
    state.lastErrors = null;
    body.replaceChildren(element("p", { class: "card failed", "data-testid": "malformed" },
      "The plug-in answered ", element("span", { class: "code" }, text || "(nothing)"),
      ": the request is not one it can read (not JSON, no \"Group\", or the wrong shape)."));
    renderForm();
    return;
  }
  const mode = state.modes.get(state.request && state.request.Group) || null;
  const episodes = Array.isArray(response.Episodes) ? response.Episodes : [];
  state.lastErrors = {
    spell: Array.isArray(response.Errors) ? response.Errors : [],
    episodes: episodes.map((episode) => (Array.isArray(episode.Errors) ? episode.Errors : [])),
  };
  const spellCard = element("div", { class: `card ${response.Success ? "ok" : "failed"}`, "data-testid": "spell-result" },
    element("h3", {}, `Spell ${response.Id ?? ""} `, badge(response.Success, "spell")),
    response.Success && episodes.some((episode) => !episode.Success)
      ? element("p", { class: "badge-note", "data-testid": "badge-note" },
          "The spell succeeds although an episode failed: the spell's success says that the spell itself has no " +
          "error, each episode's that the episode has none. The failed episode's errors are listed with it.")
      : null,
    mode && mode.HideSpellOutput ? null : outcome(response, new Set()),
    errorList(response.Errors));
  const cards = episodes.map((episode, index) => element("div", {
    class: `card ${episode.Success ? "ok" : "failed"}`, "data-testid": "episode-result", "data-index": index,
  },
    element("h3", {}, `Episode ${index + 1}${episode.Id !== undefined ? ` (${episode.Id})` : ""} `,
      badge(episode.Success, "episode")),
    outcome(episode, new Set([episode.DominantServiceLine])),
    errorList(episode.Errors)));
  body.replaceChildren(spellCard, ...cards);
  if (!$("form-view").hidden) renderForm();
}

// The explanation as a tree: objects and arrays open to their members;
// the first two levels start open.
function tree(value, depth = 0) {
  if (value === null || typeof value !== "object") {
    return element("span", { class: "value" }, JSON.stringify(value));
  }
  const entries = Array.isArray(value) ? value.map((item, index) => [index + 1, item]) : Object.entries(value);
  const list = element("ul", { class: depth === 0 ? "tree" : null });
  const scalar = (item) => item === null || typeof item !== "object";
  for (const [key, item] of entries) {
    if (Array.isArray(item) && item.length <= 40 && item.every(scalar)) {
      // A short list of codes reads best on one line.
      list.append(element("li", {}, element("span", { class: "key" }, `${key}: `),
        element("span", { class: "value" }, item.length ? item.map((value) =>
          (typeof value === "string" ? value : JSON.stringify(value))).join(", ") : "(none)")));
    } else if (item !== null && typeof item === "object") {
      const size = Array.isArray(item) ? `${item.length} item(s)` : "";
      list.append(element("li", {}, element("details", { open: depth < 2 },
        element("summary", {}, element("span", { class: "key" }, String(key)), " ",
          element("span", { class: "count" }, size), " ", summaryOf(item)),
        tree(item, depth + 1))));
    } else {
      list.append(element("li", {}, element("span", { class: "key" }, `${key}: `), tree(item, depth + 1)));
    }
  }
  return list;
}

// A one-line hint of what an object is about: its name-like members.
function summaryOf(item) {
  if (Array.isArray(item)) return "";
  const parts = [];
  for (const name of ["Id", "Name", "Rule", "ServiceLine", "Holds", "Result", "Rank"]) {
    if (item[name] !== undefined && typeof item[name] !== "object") parts.push(`${name} ${item[name]}`);
  }
  return parts.length ? element("span", { class: "value" }, parts.join(", ")) : "";
}

// ---- The explanation, read as the plug-in writes it ------------------------------
//
// The document says, per episode, how validation went, which procedure was
// dominant, which trigger keys gave a service line (the rules and conditions
// that held, with the codes that made them hold), why the asked-about service
// lines were not given (the rows and where they failed: the runners-up), and
// how dominance ranked the candidates. Anything this reading does not know is
// still shown in the full tree below it.

const list = (items, render) => element("ul", { class: "plain" }, ...items.map((item) => element("li", {}, render(item))));
const code = (text) => element("span", { class: "code" }, text === null || text === undefined ? "(none)" : String(text));
const holds = (yes) => element("span", { class: `badge ${yes ? "ok" : "failed"}` }, yes ? "holds" : "fails");

function codesText(codes) {
  if (!Array.isArray(codes) || codes.length === 0) return null;
  return codes.map((entry) => `${entry.Code} at ${entry.Position}` +
    (entry.ListValue !== null && entry.ListValue !== undefined ? ` (value ${entry.ListValue})` : "")).join(", ");
}

function conditionView(condition) {
  const matched = codesText(condition.Matched);
  const inList = condition.List ? ` in ${condition.List}` : "";
  return element("div", { class: "condition" },
    holds(condition.Holds), " ",
    element("span", {}, `${condition.Kind} ${condition.DataItem}${inList}`),
    element("span", { class: "muted" }, ` (RuleDefs line ${condition.Line})`),
    condition.Why ? element("div", { class: "why" }, condition.Why) : null,
    matched ? element("div", { class: "why" }, "codes: ", element("span", { class: "value" }, matched)) : null);
}

function ruleView(label, rule) {
  if (!rule || typeof rule !== "object") return null;
  return element("div", { class: "rule" },
    element("div", {}, `${label} `, code(rule.Rule), " ", holds(rule.Holds)),
    Array.isArray(rule.Conditions) && rule.Conditions.length ? list(rule.Conditions, conditionView) : null);
}

function keyView(key) {
  return element("details", { open: true },
    element("summary", {}, code(key.ServiceLine), ` ${key.Label || ""} `,
      element("span", { class: "muted" }, `key ${key.Key}, trigger table line ${key.Line}`)),
    ruleView("Trigger rule", key.Trigger), ruleView("Entry rule", key.Entry));
}

function whyNotView(entry) {
  const rows = Array.isArray(entry.Rows) ? entry.Rows : [];
  return element("details", { open: !entry.Assigned },
    element("summary", {}, code(entry.ServiceLine), " ",
      element("span", { class: `badge ${entry.Assigned ? "ok" : "failed"}` }, entry.Assigned ? "given" : "not given"),
      entry.Note ? element("span", { class: "muted" }, ` ${entry.Note}`) : null),
    rows.length ? list(rows, (row) => element("div", {},
      element("span", {}, `${row.Outcome}: key ${row.Key}, line ${row.Line} `),
      row.WonBy ? element("span", { class: "muted" }, `(won by ${row.WonBy.ServiceLine}, key ${row.WonBy.Key}) `) : null,
      ruleView("Trigger rule", row.Trigger), ruleView("Entry rule", row.Entry))) : null);
}

function dominanceView(dominance) {
  if (!dominance || typeof dominance !== "object") return null;
  const candidates = Array.isArray(dominance.Candidates) ? [...dominance.Candidates] : [];
  const table = element("table", { class: "ranking" },
    element("thead", {}, element("tr", {}, element("th", {}, "Candidate"), element("th", {}, "Rank"),
      element("th", {}, "Position"))),
    element("tbody", {}, ...candidates.map((candidate) => element("tr",
      { class: candidate.ServiceLine === dominance.Chosen ? "chosen" : null },
      element("td", {}, code(candidate.ServiceLine)),
      element("td", {}, candidate.Rank === null || candidate.Rank === undefined ? "not ranked" : String(candidate.Rank)),
      element("td", {}, candidate.Episode !== undefined ? `episode ${candidate.Episode + 1}, ${candidate.Position}`
                                                        : String(candidate.Position))))));
  const npoc = dominance.Npoc ? ` NPoC looked up as ${dominance.Npoc.LookedUp}: ${dominance.Npoc.Found ?? "not found"}.` : "";
  const output = dominance.OutputCode
    ? ` Output code looked up as ${dominance.OutputCode.LookedUp}: ${dominance.OutputCode.Found ?? "not found"}.` : "";
  return element("div", { class: "dominance" },
    element("p", {}, `Ranked by ${dominance.By}; chosen `, code(dominance.Chosen),
      dominance.Kept ? " (no candidate ranked: the dominant service line is kept)" : "",
      Array.isArray(dominance.TiedLater) && dominance.TiedLater.length
        ? `; tied later: ${dominance.TiedLater.join(", ")}` : "", `.${npoc}${output}`),
    candidates.length ? table : null);
}

// The rules' service lines become the response's through the output codes.
function mappingView(lines) {
  if (!lines || !Array.isArray(lines.Mapped) || lines.Mapped.length === 0) return null;
  return element("p", {}, "Service lines as answered: ",
    ...lines.Mapped.flatMap((entry, index) => [index ? ", " : "", code(entry.ServiceLine), " → ",
      entry.OutputCode === null || entry.OutputCode === undefined
        ? element("span", {}, code(entry.ServiceLine), " (no output code: it stays)") : code(entry.OutputCode)]));
}

function episodeExplanation(episode) {
  const title = `Episode ${episode.Index + 1}${episode.Id ? ` (${episode.Id})` : ""}`;
  if (!episode.Processed) {
    return element("section", { class: "card" }, element("h3", {}, title),
      element("p", { class: "muted" }, "Not grouped: this mode groups only its first episode."));
  }
  const validation = episode.Validation || {};
  // The checks worth a line: those that found a fault, not an optional
  // item that was left out.
  const failedChecks = (validation.Checks || []).filter((check) =>
    check.Outcome !== "valid" && !(check.Optional && check.Outcome === "not given"));
  const keys = Array.isArray(episode.GroupKeys) ? episode.GroupKeys : [];
  const whyNot = Array.isArray(episode.WhyNot) ? episode.WhyNot : [];
  return element("section", { class: "card", "data-testid": "episode-explanation" },
    element("h3", {}, title),
    element("p", {}, "Validation ", element("span", { class: `badge ${validation.Passed ? "ok" : "failed"}` },
      validation.Passed ? "passed" : "failed")),
    failedChecks.length ? list(failedChecks, (check) =>
      `${check.Field} (${check.List}): ${check.Outcome}` +
      (check.Invalid && check.Invalid.length ? ` ${check.Invalid.map((bad) => `"${bad.Value}" at ${bad.Index}`).join(", ")}` : "")) : null,
    episode.Dgvp ? element("p", {}, "Dominant procedure ", code(episode.Dgvp.Dgvp || null),
      element("span", { class: "muted" }, ` ${episode.Dgvp.Why || ""}`)) : null,
    element("h4", {}, `Rules that fired (${keys.length} of ${episode.KeysWalked ?? "?"} keys walked)`),
    keys.length ? element("div", {}, ...keys.map(keyView)) : element("p", { class: "muted" }, "None."),
    whyNot.length ? element("h4", {}, "Why not") : null,
    whyNot.length ? element("div", {}, ...whyNot.map(whyNotView)) : null,
    mappingView(episode.ServiceLines),
    episode.Dominance ? element("h4", {}, "Dominance") : null,
    dominanceView(episode.Dominance));
}

function explanationView(explanation) {
  if (typeof explanation.Explained !== "boolean") return null;  // not a shape this page knows
  if (!explanation.Explained) {
    return element("p", { class: "muted" }, `Nothing was explained: ${explanation.Reason || "no reason given"}.`);
  }
  const episodes = Array.isArray(explanation.Episodes) ? explanation.Episodes : [];
  return element("div", {},
    Array.isArray(explanation.Problems) && explanation.Problems.length
      ? element("ul", { class: "errors" }, ...explanation.Problems.map((problem) => element("li", {}, problem))) : null,
    explanation.Grouped === false ? element("p", { class: "muted" }, "The mode did not group this spell.") : null,
    ...episodes.map(episodeExplanation),
    explanation.Spell && explanation.Spell.Dominance
      ? element("section", { class: "card" }, element("h3", {}, "Spell dominance"), dominanceView(explanation.Spell.Dominance))
      : null);
}

function showExplanation(explanation) {
  const section = $("explanation");
  if (!explanation) { section.hidden = true; return; }
  section.hidden = false;
  if (Object.keys(explanation).length === 0) {
    $("explanation-body").replaceChildren(element("p", { class: "muted" }, "The plug-in gave no explanation members."));
    return;
  }
  let readable = null;
  try {
    readable = explanationView(explanation);
  } catch (error) {
    readable = null;  // an unexpected shape: the full tree still shows it all
  }
  const full = element("details", { class: "full-tree", open: readable === null },
    element("summary", {}, "Every member of the explanation"), tree(explanation));
  $("explanation-body").replaceChildren(...(readable ? [readable, full] : [full]));
}

// ---- Saving and loading cases as JSON Lines ------------------------------------------

function saveCase() {
  if (!$("json-view").hidden) readJson();
  let line = requestText().replace(/\r?\n/g, " ");
  if (state.rawText === null) line = JSON.stringify(state.request);
  const spell = state.request && state.request.Spell;
  const name = (spell && typeof spell.Id === "string" && spell.Id ? spell.Id : "case").replace(/[^A-Za-z0-9_.-]/g, "_");
  const link = element("a", {
    href: URL.createObjectURL(new Blob([line + "\n"], { type: "application/jsonl" })), download: `${name}.jsonl`,
  });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  setStatus(`Saved ${name}.jsonl`);
}

function loadLine(text, label) {
  try {
    const parsed = JSON.parse(text);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      setRequest(parsed);
      setStatus(`Loaded ${label}`);
      return;
    }
  } catch (error) { /* shown in the JSON view below */ }
  state.rawText = text;
  selectTab("json");
  $("json-status").textContent = `${label} is not a JSON object; Group sends it as it is.`;
}

async function loadFile(file, known) {
  const text = known ?? await file.text();
  const lines = text.split(/\r?\n/).filter((line) => line.trim() !== "");
  if (lines.length === 0) { setStatus(`${file.name} holds no case`, true); return; }
  state.loadedLines = lines;
  const choice = $("case-choice");
  choice.replaceChildren(...lines.map((line, index) => {
    let id = "";
    try { id = JSON.parse(line).Spell.Id ?? ""; } catch (error) { id = "(not JSON)"; }
    return element("option", { value: index }, `${index + 1}: ${id}`);
  }));
  $("loaded-cases").hidden = lines.length < 2;
  loadLine(lines[0], `${file.name}, line 1 of ${lines.length}`);
}

// ---- Files of cases: grouped whole by the server, shown as a table ---------------

const kPageRows = 50;
const kBatchColumns = [
  { key: "Line", label: "Line", numeric: true },
  { key: "SpellId", label: "Spell" },
  { key: "Id", label: "Episode" },
  { key: "SpellSuccess", label: "Spell", title: "the spell's success: it was grouped" },
  { key: "Success", label: "Episode", title: "the episode's own success: it passed its checks" },
  { key: "DominantServiceLine", label: "Dominant service line" },
  { key: "DominantNpoc", label: "NPoC" },
  { key: "ServiceLine", label: "Service lines" },
  { key: "Errors", label: "Errors" },
];

function formatOf(name, text) {
  if (/\.csv$/i.test(name) || /\.tsv$/i.test(name)) return "csv";
  if (/\.jsonl?$/i.test(name)) return "jsonl";
  const first = text.split(/\r?\n/).find((line) => line.trim() !== "") || "";
  return first.trim().startsWith("{") ? "jsonl" : "csv";
}

function setBatchStatus(text, bad = false) {
  const status = $("batch-status");
  status.textContent = text;
  status.classList.toggle("bad", bad);
}

// Groups the file on the server; a CSV without a Group column takes the mode
// chosen beside it (the form's mode to begin with).
async function groupFile(name, text) {
  const format = formatOf(name, text);
  const header = format === "csv" ? (text.split(/\r?\n/, 1)[0] || "") : "";
  const hasGroup = header.split(",").some((cell) => cell.trim().replace(/^"|"$/g, "") === "Group");
  if (state.batchFile === null || state.batchFile.name !== name || state.batchFile.text !== text) {
    $("batch-mode").value = hasGroup ? "" : (currentMode() ? state.request.Group : "APC");
  }
  state.batchFile = { name, text };
  const query = new URLSearchParams({ format, name });
  if (format === "csv" && $("batch-mode").value) query.set("mode", $("batch-mode").value);
  setBatchStatus(`Grouping ${name}…`);
  const started = performance.now();
  try {
    const answer = await fetchJson(`api/batch?${query}`, {
      method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: text,
    });
    state.batch = answer.body;
    state.batchSort = { key: "Line", descending: false };
    state.batchPage = 0;
    showBatch();
    setBatchStatus(`Grouped ${name} in ${Math.round(performance.now() - started)} ms`);
    if (state.against) compareFile(name, text, format, query.get("mode"));
  } catch (error) {
    setBatchStatus(`${name}: ${error.message}`, true);
  }
}

function cellText(row, key) {
  const value = row[key];
  if (key === "Errors") return value.join("; ");
  if (key === "ServiceLine") return value ? value.split(";").join(", ") : "";
  if (value === null || value === undefined) return "";
  return String(value);
}

function batchBadge(value, what) {
  if (value === null) return element("span", { class: "badge none", title: "not grouped" }, "not grouped");
  return element("span", {
    class: `badge ${value ? "ok" : "failed"}`, title: `${what} ${value ? "succeeded" : "failed"}`,
  }, value ? "success" : "failed");
}

function filteredRows() {
  const batch = state.batch;
  const failures = $("batch-failures").checked;
  const line = $("batch-line").value;
  const error = $("batch-error").value;
  const rows = batch.Rows.filter((row) =>
    (!failures || row.Success !== true) &&
    (line === "" || (row.ServiceLine || "").split(";").includes(line) || row.DominantServiceLine === line) &&
    (error === "" || row.Errors.includes(error)));
  const { key, descending } = state.batchSort;
  const sign = descending ? -1 : 1;
  const numeric = kBatchColumns.find((column) => column.key === key)?.numeric;
  return rows.map((row, index) => ({ row, index })).sort((a, b) => {
    const x = numeric ? a.row[key] : cellText(a.row, key);
    const y = numeric ? b.row[key] : cellText(b.row, key);
    if (x < y) return -sign;
    if (x > y) return sign;
    return a.index - b.index;  // a stable order for equal cells
  }).map((entry) => entry.row);
}

function fillChoice(select, values) {
  const kept = select.value;
  select.replaceChildren(element("option", { value: "" }, "any"),
    ...values.map((value) => element("option", { value }, value)));
  select.value = values.includes(kept) ? kept : "";
}

function showBatch() {
  const batch = state.batch;
  $("batch-body").hidden = false;
  const summary = batch.Summary;
  const failedEpisodes = batch.Rows.filter((row) => row.Success !== true).length;
  $("batch-summary").textContent = `${batch.Name}: ${summary.CasesRead} case(s), ${summary.Grouped} grouped, ` +
    `${summary.Successful} spell(s) successful, ${summary.WithErrors} with errors, ${summary.Malformed} malformed; ` +
    `${batch.Rows.length} episode row(s), ${failedEpisodes} of them failed or not grouped.`;
  const warnings = batch.Warnings;
  $("batch-warnings").hidden = warnings.length === 0;
  $("batch-warnings").open = warnings.length > 0 && warnings.length <= 5;
  $("batch-warnings-title").textContent = `${warnings.length} warning(s) about the file`;
  $("batch-warnings-list").replaceChildren(...warnings.map((warning) => element("li", {
    "data-testid": "batch-warning", "data-line": warning.Line,
  }, warning.Text)));
  const lines = new Set();
  const errors = new Set();
  for (const row of batch.Rows) {
    for (const line of (row.ServiceLine || "").split(";")) if (line) lines.add(line);
    if (row.DominantServiceLine) lines.add(row.DominantServiceLine);
    for (const error of row.Errors) errors.add(error);
  }
  fillChoice($("batch-line"), [...lines].sort());
  fillChoice($("batch-error"), [...errors].sort());
  $("batch-download").textContent = `Download results (${batch.Format === "csv" ? "CSV" : "JSON Lines"})`;
  renderBatchRows();
}

function sortBy(key) {
  const sort = state.batchSort;
  state.batchSort = { key, descending: sort.key === key ? !sort.descending : false };
  state.batchPage = 0;
  renderBatchRows();
  const button = document.querySelector(`#batch-head button[data-key="${key}"]`);
  if (button) button.focus();
}

function renderBatchRows() {
  const rows = filteredRows();
  const pages = Math.max(1, Math.ceil(rows.length / kPageRows));
  state.batchPage = Math.min(state.batchPage, pages - 1);
  const first = state.batchPage * kPageRows;
  const shown = rows.slice(first, first + kPageRows);
  const sort = state.batchSort;
  $("batch-head").replaceChildren(...kBatchColumns.map((column) => element("th", {
    scope: "col", "aria-sort": sort.key === column.key ? (sort.descending ? "descending" : "ascending") : null,
    title: column.title,
  }, element("button", {
    type: "button", class: "sort", "data-key": column.key, onclick: () => sortBy(column.key),
  }, column.label, sort.key === column.key ? (sort.descending ? " ▼" : " ▲") : ""))));
  $("batch-rows").replaceChildren(...shown.map((row) => {
    const open = () => openBatchCase(row);
    const tr = element("tr", {
      tabindex: "0", "data-testid": "batch-row", class: row.Success === true ? null : "failed-row",
      title: "Open this case in the form (Enter)", onclick: open,
      onkeydown: (event) => { if (event.key === "Enter" || event.key === " ") { event.preventDefault(); open(); } },
    });
    for (const column of kBatchColumns) {
      let content = cellText(row, column.key);
      if (column.key === "Success") content = batchBadge(row.Success, "the episode");
      else if (column.key === "SpellSuccess") content = batchBadge(row.SpellSuccess, "the spell");
      else if (column.key === "Errors") {
        content = row.Errors.length ? element("ul", { class: "cell-errors" },
          ...row.Errors.map((error) => element("li", {}, error))) : "";
      }
      tr.append(element("td", { "data-column": column.key, class: column.numeric ? "number" : null }, content));
    }
    return tr;
  }));
  if (shown.length === 0) {
    $("batch-rows").append(element("tr", {}, element("td", { colspan: kBatchColumns.length, class: "muted" },
      "No row matches the filters.")));
  }
  $("batch-page").textContent = rows.length
    ? `Rows ${first + 1}–${first + shown.length} of ${rows.length}` +
      (rows.length < state.batch.Rows.length ? ` (filtered from ${state.batch.Rows.length})` : "") +
      ` · page ${state.batchPage + 1} of ${pages}`
    : `0 of ${state.batch.Rows.length} rows`;
  $("batch-previous").disabled = state.batchPage === 0;
  $("batch-next").disabled = state.batchPage >= pages - 1;
}

// Opens the row's case in the form and explains it (or groups it, without
// the explanation export), so that the coder sees why it came out so.
function openBatchCase(row) {
  const entry = state.batch.Cases[row.Case];
  if (!entry || entry.Request === null) {
    setBatchStatus(`Line ${row.Line} holds no case that could be grouped: ${row.Errors.join("; ")}`, true);
    return;
  }
  if (!$("json-view").hidden) selectTab("form");
  setRequest(JSON.parse(JSON.stringify(entry.Request)));
  setStatus(`Opened line ${entry.Line} of ${state.batch.Name}`);
  $("case").scrollIntoView({ block: "start" });
  $("case").focus({ preventScroll: true });
  run(state.explain);
}

function downloadResults() {
  const batch = state.batch;
  const csv = batch.Format === "csv";
  const base = batch.Name.replace(/\.[^.]*$/, "") || "cases";
  const name = `${base}-results.${csv ? "csv" : "jsonl"}`;
  const link = element("a", {
    href: URL.createObjectURL(new Blob([batch.Output], { type: batch.OutputType })), download: name,
  });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  setBatchStatus(`Saved ${name}`);
}

async function takeFile(file) {
  const text = await file.text();
  if (formatOf(file.name, text) === "jsonl") await loadFile(file, text);
  await groupFile(file.name, text);
}

function wireBatch() {
  $("batch-load").addEventListener("click", () => $("batch-file").click());
  $("batch-file").addEventListener("change", (event) => {
    const file = event.target.files[0];
    if (file) file.text().then((text) => groupFile(file.name, text));
    event.target.value = "";
  });
  $("batch-mode").addEventListener("change", () => {
    if (state.batchFile) groupFile(state.batchFile.name, state.batchFile.text);
  });
  for (const id of ["batch-failures", "batch-line", "batch-error"]) {
    $(id).addEventListener("change", () => { state.batchPage = 0; renderBatchRows(); });
  }
  $("batch-previous").addEventListener("click", () => { state.batchPage -= 1; renderBatchRows(); });
  $("batch-next").addEventListener("click", () => { state.batchPage += 1; renderBatchRows(); });
  $("batch-download").addEventListener("click", downloadResults);
  // A file dropped anywhere on the page is taken as if chosen.
  document.addEventListener("dragover", (event) => {
    if ([...event.dataTransfer.types].includes("Files")) {
      event.preventDefault();
      document.body.classList.add("dropping");
    }
  });
  document.addEventListener("dragleave", (event) => {
    if (event.relatedTarget === null) document.body.classList.remove("dropping");
  });
  document.addEventListener("drop", (event) => {
    document.body.classList.remove("dropping");
    const file = event.dataTransfer.files[0];
    if (!file) return;
    event.preventDefault();
    takeFile(file);
  });
}

// ---- Two table sets: the old (--tables) and the new (--against) ------------------

// One set's answer for the comparison: the spell's and each episode's
// results, each value marked where the change list says it differs.
function sideView(title, response, changes, side) {
  const changed = (episode, item) => changes.some((change) =>
    change.Episode === episode && (change.Item === item || change.Item === "Response"));
  const records = [];
  if (response && typeof response === "object" && "Success" in response) {
    records.push({ label: `Spell ${response.Id ?? ""}`, record: response, episode: null });
    (Array.isArray(response.Episodes) ? response.Episodes : []).forEach((episode, index) =>
      records.push({ label: `Episode ${index + 1}${episode.Id !== undefined ? ` (${episode.Id})` : ""}`, record: episode,
                     episode: index }));
  }
  const items = [
    ["Success", "Success", (value) => (value ? "success" : "failed")],
    ["DominantServiceLine", "Dominant service line", (value) => value || "(none)"],
    ["DominantNpoc", "NPoC", (value) => value || "(none)"],
    ["ServiceLine", "Service lines", (value) => (value.length ? value.join(", ") : "(none)")],
    ["Errors", "Errors", (value) => (value.length ? value.map(errorText).join("; ") : "(none)")],
  ];
  return element("div", { class: "side", "data-testid": `side-${side}` }, element("h3", {}, title),
    records.length ? null : element("p", { class: "code" }, JSON.stringify(response)),
    ...records.map(({ label, record, episode }) => element("div", {},
      element("h4", {}, label),
      element("dl", {}, ...items.filter(([key]) => record[key] !== undefined).flatMap(([key, name, show]) => [
        element("dt", {}, name),
        element("dd", {
          class: changed(episode, key) ? "changed" : null, "data-item": key,
          "data-testid": changed(episode, key) ? "changed" : null,
          title: changed(episode, key) ? "differs between the two table sets" : null,
        }, show(record[key])),
      ])))));
}

function changesTable(rows) {
  return element("table", { class: "changes" },
    element("thead", {}, element("tr", {}, ...["Case", "Record", "Item", "Old", "New"].map((name) =>
      element("th", { scope: "col" }, name)))),
    element("tbody", {}, ...rows.map((row) => element("tr", {
      class: row.Item === "DominantServiceLine" ? "moved" : null, "data-testid": "compare-change",
    }, element("td", {}, row.Case ?? ""),
      element("td", {}, row.Episode === null ? "spell" : `episode ${row.Episode + 1}`),
      element("td", {}, row.Item), element("td", { class: "code" }, row.Old), element("td", { class: "code" }, row.New)))));
}

async function compareCase() {
  if (!state.against) return;
  if (!$("json-view").hidden) readJson();
  setStatus("Comparing…");
  try {
    const started = performance.now();
    const answer = (await fetchJson("api/compare?format=case", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: requestText(),
    })).body;
    showResponse(answer.Old, JSON.stringify(answer.Old));
    $("comparison").hidden = false;
    $("comparison-body").replaceChildren(
      element("p", { "data-testid": "comparison-verdict" }, answer.Differs
        ? `${answer.Changes.length} result(s) differ between ${answer.OldTables} (old) and ${answer.NewTables} (new).`
        : `Both table sets give the same results.`),
      element("div", { class: "side-by-side" },
        sideView(`Old: ${answer.OldTables}`, answer.Old, answer.Changes, "old"),
        sideView(`New: ${answer.NewTables}`, answer.New, answer.Changes, "new")),
      answer.Changes.length ? changesTable(answer.Changes) : null);
    setStatus(`Compared in ${Math.round(performance.now() - started)} ms`);
  } catch (error) {
    setStatus(`Failed: ${error.message}`, true);
  }
}

// For a file: the moves of the dominant service line, and every change.
async function compareFile(name, text, format, mode) {
  const query = new URLSearchParams({ format, name });
  if (format === "csv" && mode) query.set("mode", mode);
  $("file-comparison").hidden = false;
  $("file-comparison-summary").textContent = `Comparing ${name} under both table sets…`;
  $("file-comparison-body").replaceChildren();
  try {
    const answer = (await fetchJson(`api/compare?${query}`, {
      method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: text,
    })).body;
    state.comparison = answer;
    const summary = answer.Summary;
    $("file-comparison-summary").textContent = `${summary.Changed} of ${summary.Cases} case(s) differ between ` +
      `${answer.OldTables} (old) and ${answer.NewTables} (new).`;
    const moves = summary.Moves.length ? element("table", { class: "changes moves" },
      element("caption", {}, "Moves of the dominant service line"),
      element("thead", {}, element("tr", {}, ...["Record", "From", "To", "Cases"].map((label) =>
        element("th", { scope: "col" }, label)))),
      element("tbody", {}, ...summary.Moves.map((move) => element("tr", { class: "moved", "data-testid": "move" },
        element("td", {}, move.Record), element("td", { class: "code" }, move.From || "(none)"),
        element("td", { class: "code" }, move.To || "(none)"), element("td", { class: "number" }, move.Count)))))
      : element("p", { class: "muted" }, "No dominant service line moves.");
    const rows = answer.Records.flatMap((record) => record.Changes.map((change) => ({ ...change, Case: record.Case })));
    const download = element("button", {
      type: "button", id: "compare-download", onclick: () => {
        const base = answer.Name.replace(/\.[^.]*$/, "") || "cases";
        const fileName = `${base}-compare.${answer.Format === "csv" ? "csv" : "jsonl"}`;
        const link = element("a", {
          href: URL.createObjectURL(new Blob([answer.Report], { type: answer.ReportType })), download: fileName,
        });
        document.body.append(link);
        link.click();
        link.remove();
        setTimeout(() => URL.revokeObjectURL(link.href), 1000);
      },
    }, "Download the comparison report");
    $("file-comparison-body").replaceChildren(moves,
      rows.length ? element("details", {}, element("summary", {}, `Every change (${rows.length})`), changesTable(rows))
        : null,
      download);
  } catch (error) {
    $("file-comparison-summary").textContent = `${name}: ${error.message}`;
  }
}

// ---- Start ---------------------------------------------------------------------------

function showTables(tables) {
  $("plugin").textContent = `${tables.Plugin}${tables.Explain ? "" : " · no explanation export: responses only"}`;
  $("tables-folder").textContent = tables.Folder;
  const rows = tables.Files.map((file) => element("tr", {},
    element("td", {}, file.Name),
    element("td", { class: "size" }, file.Size === null ? "missing" : `${file.Size.toLocaleString("en")} bytes`),
    element("td", {}, file.Modified.replace("T", " ").replace("Z", " UTC"))));
  const messages = tables.PrepareMessages.length
    ? element("ul", {}, ...tables.PrepareMessages.map((message) => element("li", {}, message)))
    : element("p", { class: "muted" }, "Prepared without messages.");
  $("tables-body").replaceChildren(
    element("p", {}, "Folder ", element("span", { class: "code" }, tables.AbsoluteFolder)),
    element("table", {}, element("thead", {}, element("tr", {},
      element("th", {}, "File"), element("th", {}, "Size"), element("th", {}, "Modified"))),
    element("tbody", {}, ...rows)),
    element("h3", {}, "Prepare messages"), messages);
}

function wire() {
  wireBatch();
  $("group").addEventListener("click", () => run(false));
  $("explain").addEventListener("click", () => run(true));
  $("compare").addEventListener("click", compareCase);
  $("mode").addEventListener("change", (event) => switchMode(event.target.value));
  $("add-episode").addEventListener("click", () => {
    const episodes = episodesOf(state.request);
    const mode = currentMode();
    episodes.push(newEpisode(mode, episodes[episodes.length - 1] || null, episodes.length + 1));
    changed();
    renderForm();
    const added = document.querySelector(`fieldset.episode[data-index="${episodes.length - 1}"] input`);
    if (added) added.focus();
  });
  $("new-case").addEventListener("click", () => {
    setRequest(newRequest(currentMode() ? state.request.Group : [...state.modes.keys()][0] || "APC"));
    $("result-body").replaceChildren(element("p", { class: "muted" }, "Fill in a case and press Group."));
    $("raw").hidden = true;
    $("explanation").hidden = true;
  });
  $("save").addEventListener("click", saveCase);
  $("load").addEventListener("click", () => $("load-file").click());
  $("load-file").addEventListener("change", (event) => {
    const file = event.target.files[0];
    if (file) takeFile(file);
    event.target.value = "";
  });
  $("case-choice").addEventListener("change", (event) => {
    const index = Number(event.target.value);
    loadLine(state.loadedLines[index], `line ${index + 1} of ${state.loadedLines.length}`);
  });
  $("tab-form").addEventListener("click", () => selectTab("form"));
  $("tab-json").addEventListener("click", () => selectTab("json"));
  for (const tab of [$("tab-form"), $("tab-json")]) {
    tab.addEventListener("keydown", (event) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      const next = tab.id === "tab-form" ? "json" : "form";
      selectTab(next);
      $(`tab-${next}`).focus();
    });
  }
  $("json-text").addEventListener("input", () => { state.rawText = $("json-text").value; });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Enter" && event.altKey && state.against) {
      event.preventDefault();
      compareCase();
      return;
    }
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run(event.shiftKey && state.explain);
    }
  });
}

// The items the tables have codes for; the few-valued ones with all their
// codes, to be offered as choices. Without them the form takes free text.
async function loadCodeItems() {
  try {
    const items = (await fetchJson("api/codes")).body.Items;
    await Promise.all(items.map(async (item) => {
      let codes = null;
      if (item.Total > 0 && item.Total <= kFewCodes) {
        const query = new URLSearchParams({ item: item.Item, limit: String(kFewCodes) });
        codes = (await fetchJson(`api/codes?${query}`)).body.Codes;
      }
      state.codeItems.set(item.Item, { ...item, codes });
    }));
  } catch (error) {
    state.codeItems.clear();
  }
}

async function start() {
  wire();
  try {
    const [schema, tables] = await Promise.all([fetchJson("api/schema"), fetchJson("api/tables")]);
    state.schema = schema.body;
    for (const mode of state.schema.SpellEpisode.Modes) state.modes.set(mode.Name, mode);
    state.explain = Boolean(tables.body.Explain);
    state.against = tables.body.Against || null;
    showTables(tables.body);
  } catch (error) {
    setStatus(`Cannot reach the server: ${error.message}`, true);
    return;
  }
  const select = $("mode");
  select.replaceChildren(...[...state.modes.values()].map((mode) =>
    element("option", { value: mode.Name }, mode.Name)));
  $("explain").disabled = !state.explain;
  if (state.against) {
    $("compare").hidden = false;
    $("against").hidden = false;
    $("against").textContent = `compared with ${state.against.Folder} (new)`;
  }
  $("why-not").disabled = !state.explain;
  if (!state.explain) $("explain").title = "This build of the plug-in has no explanation export";
  await loadCodeItems();
  setRequest(newRequest(state.modes.keys().next().value || "APC"));
  document.body.dataset.ready = "true";
}

start();
