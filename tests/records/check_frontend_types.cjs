// Checks the page's types (frontend/src/lib/types.ts) against the back end's record and
// enumeration tables, as printed by record_tables_dump:
// - an interface named like a record table has the table's fields, in order, with the same
//   value types; a field the table may leave absent is `T | null` (and only such a field);
//   `?:` only where the reader lets the key be missing, and always where a default fills it;
// - a type alias named like an enumeration has its variants in order (string literals for
//   variants without content; `{ name: content }` or `{ tag: "name"; content_key: content }`
//   for the others, the content checked like a field type);
// - every table declared under core/ is printed by the dump;
// - a table without a TS twin, or a TS type without a table, is named in the lists below
//   (and every name in those lists is still true).
//
// Usage: node check_frontend_types.cjs <dump program> <types.ts> <core folder> <typescript module folder>
"use strict";

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

// Records the page never sees as such: read-only argument records the page builds inline,
// files on disk, and contents of enumerations (checked through the enumeration's type).
const TABLES_WITHOUT_TS_TWIN = new Map([
  ["CreateJobPayload", "argument of create_job; the page does not create jobs"],
  ["DuplicateAuditReport", "the duplicate report file, written to disk only"],
  ["RepositoryConfig", "a backup repository's config.json, written to disk only"],
  ["MoveToStaging", "content of DisposalAction, checked inline there"],
  ["RequiresAdapter", "content of CapabilityAvailability, checked inline there"],
  ["DiskAcquisitionCheckpoint", "the checkpoint file beside an image being acquired, written to disk only"],
]);

// Types of engines whose back end is not built yet; each moves to the tables with its engine.
const TS_ONLY_TYPES = new Set([
]);

function main(argv) {
  if (argv.length !== 4) {
    throw new Error("usage: check_frontend_types.cjs <dump program> <types.ts> <core folder> <typescript folder>");
  }
  const [dumpProgram, typesPath, coreDir, typescriptDir] = argv;
  if (!fs.existsSync(path.join(typescriptDir, "package.json"))) {
    throw new Error(`the TypeScript compiler is missing at ${typescriptDir}: run scripts/setup ` +
                    "(it runs npm ci in frontend/)");
  }
  const ts = require(path.resolve(typescriptDir));
  const tables = JSON.parse(execFileSync(dumpProgram, { encoding: "utf8" }));
  const declared = readTypes(ts, typesPath);
  const problems = [];
  checkDumpCoversCore(tables, coreDir, problems);
  compare(tables, declared, problems);
  if (problems.length > 0) {
    process.stderr.write(`${problems.length} mismatch(es) between ${typesPath} and the record tables:\n`);
    for (const problem of problems) process.stderr.write(`  ${problem}\n`);
    return 1;
  }
  process.stdout.write(`types.ts matches ${tables.records.length} record and ${tables.enums.length} ` +
                       "enumeration tables\n");
  return 0;
}

// ---- The page's side: interfaces and type aliases in declared order.

function readTypes(ts, typesPath) {
  const source = ts.createSourceFile(typesPath, fs.readFileSync(typesPath, "utf8"), ts.ScriptTarget.Latest, true);
  const interfaces = new Map();
  const aliases = new Map();
  for (const statement of source.statements) {
    if (ts.isInterfaceDeclaration(statement)) {
      interfaces.set(statement.name.text, properties(ts, statement.members));
    } else if (ts.isTypeAliasDeclaration(statement)) {
      aliases.set(statement.name.text, statement.type);
    }
  }
  return { ts, interfaces, aliases };
}

function properties(ts, members) {
  return members.filter(ts.isPropertySignature).map((member) => {
    const { text, nullable } = describeType(ts, member.type);
    return { name: propertyName(ts, member.name), type: text, nullable, question: member.questionToken !== undefined,
             node: member.type };
  });
}

function propertyName(ts, name) {
  return ts.isIdentifier(name) || ts.isStringLiteral(name) ? name.text : name.getText();
}

// A type in the dump's words, with `| null` taken off and reported apart.
function describeType(ts, node) {
  if (ts.isParenthesizedTypeNode(node)) return describeType(ts, node.type);
  if (ts.isUnionTypeNode(node)) {
    const rest = node.types.filter((member) => !isNull(ts, member));
    const nullable = rest.length !== node.types.length;
    const text = rest.map((member) => describeType(ts, member).text).join(" | ");
    return { text, nullable };
  }
  return { text: typeText(ts, node), nullable: false };
}

function isNull(ts, node) {
  return ts.isLiteralTypeNode(node) && node.literal.kind === ts.SyntaxKind.NullKeyword;
}

function typeText(ts, node) {
  switch (node.kind) {
    case ts.SyntaxKind.StringKeyword: return "string";
    case ts.SyntaxKind.NumberKeyword: return "number";
    case ts.SyntaxKind.BooleanKeyword: return "boolean";
    default: break;
  }
  if (ts.isParenthesizedTypeNode(node)) return describeType(ts, node.type).text;
  if (ts.isArrayTypeNode(node)) return `${typeText(ts, node.elementType)}[]`;
  if (ts.isTupleTypeNode(node)) return `[${node.elements.map((element) => typeText(ts, element)).join(", ")}]`;
  if (ts.isTypeReferenceNode(node) && !node.typeArguments) return node.typeName.getText();
  if (ts.isTypeLiteralNode(node)) return "{...}";
  return node.getText();
}

// ---- The comparison.

function compare(tables, declared, problems) {
  const records = new Map(tables.records.map((record) => [record.name, record]));
  const enums = new Map(tables.enums.map((enumeration) => [enumeration.name, enumeration]));

  for (const record of tables.records) {
    const twin = declared.interfaces.get(record.name);
    if (TABLES_WITHOUT_TS_TWIN.has(record.name)) {
      if (twin) problems.push(`${record.name}: listed as having no TS twin, but types.ts declares it`);
      continue;
    }
    if (!twin) {
      problems.push(`${record.name}: a record table without an interface in types.ts ` +
                    "(add it there, or to TABLES_WITHOUT_TS_TWIN with the reason)");
      continue;
    }
    compareFields(record.name, record, twin, records, declared, problems);
  }

  for (const enumeration of tables.enums) {
    const alias = declared.aliases.get(enumeration.name);
    if (!alias) {
      problems.push(`${enumeration.name}: an enumeration table without a type alias in types.ts`);
      continue;
    }
    compareEnum(enumeration, alias, records, declared, problems);
  }

  const names = new Set([...records.keys(), ...enums.keys()]);
  for (const name of [...declared.interfaces.keys(), ...declared.aliases.keys()]) {
    if (names.has(name)) {
      if (TS_ONLY_TYPES.has(name)) problems.push(`${name}: listed as TS-only, but a table of that name exists`);
    } else if (!TS_ONLY_TYPES.has(name)) {
      problems.push(`${name}: declared in types.ts without a record or enumeration table ` +
                    "(add the table, or the name to TS_ONLY_TYPES)");
    }
  }
  for (const name of TS_ONLY_TYPES) {
    if (!declared.interfaces.has(name) && !declared.aliases.has(name)) {
      problems.push(`${name}: listed as TS-only, but types.ts does not declare it`);
    }
  }
  for (const name of TABLES_WITHOUT_TS_TWIN.keys()) {
    if (!records.has(name)) problems.push(`${name}: listed as a table without TS twin, but there is no such table`);
  }
}

function compareFields(where, record, props, records, declared, problems) {
  const keys = record.fields.map((field) => field.key);
  const names = props.map((prop) => prop.name);
  if (keys.join(",") !== names.join(",")) {
    problems.push(`${where}: fields differ: the table has [${keys.join(", ")}], types.ts has [${names.join(", ")}]`);
    return;
  }
  record.fields.forEach((field, index) => {
    const prop = props[index];
    const at = `${where}.${field.key}`;
    if (prop.nullable !== field.optional) {
      problems.push(field.optional ? `${at}: may have no value (null), so types.ts must say \`${prop.type} | null\``
                                   : `${at}: never written as null and refused as null, but types.ts says \`| null\``);
    }
    if (prop.question && !field.optional && !field.defaulted) {
      problems.push(`${at}: the reader requires the key, but types.ts marks it \`?:\``);
    }
    if (field.defaulted && !prop.question) {
      problems.push(`${at}: has a default when left out, so types.ts should mark it \`?:\``);
    }
    compareType(at, field.type, prop.type, prop.node, records, declared, problems);
  });
}

// `expected` is the dump's type word; an inline object type is compared with the record it
// stands for.
function compareType(at, expected, actual, node, records, declared, problems) {
  const { ts } = declared;
  if (actual === "{...}" && records.has(expected)) {
    let literal = node;
    while (ts.isParenthesizedTypeNode(literal) || ts.isUnionTypeNode(literal)) {
      literal = ts.isParenthesizedTypeNode(literal) ? literal.type : literal.types.find((t) => !isNull(ts, t));
    }
    compareFields(`${at} (${expected})`, records.get(expected), properties(ts, literal.members), records, declared,
                  problems);
    return;
  }
  if (actual !== expected) problems.push(`${at}: the table writes ${expected}, types.ts says ${actual}`);
}

function compareEnum(enumeration, alias, records, declared, problems) {
  const { ts } = declared;
  const members = ts.isUnionTypeNode(alias) ? alias.types : [alias];
  const at = enumeration.name;
  if (members.length !== enumeration.variants.length) {
    problems.push(`${at}: ${enumeration.variants.length} variants in the table, ${members.length} in types.ts`);
    return;
  }
  enumeration.variants.forEach((variant, index) => {
    const member = members[index];
    const where = `${at}.${variant.name}`;
    if (enumeration.form === "adjacent") {
      if (!ts.isTypeLiteralNode(member)) {
        problems.push(`${where}: types.ts should give an object with "${enumeration.tag_key}"`);
        return;
      }
      const props = properties(ts, member.members);
      const tag = props.find((prop) => prop.name === enumeration.tag_key);
      if (!tag || tag.type !== JSON.stringify(variant.name)) {
        problems.push(`${where}: types.ts should tag it ${enumeration.tag_key}: ${JSON.stringify(variant.name)}`);
      }
      const expected = [enumeration.tag_key, ...(variant.content ? [enumeration.content_key] : [])];
      if (props.map((prop) => prop.name).join(",") !== expected.join(",")) {
        problems.push(`${where}: types.ts should have exactly the keys [${expected.join(", ")}]`);
        return;
      }
      if (variant.content) {
        const content = props[1];
        compareType(`${where}.${enumeration.content_key}`, variant.content, content.type, content.node, records,
                    declared, problems);
      }
      return;
    }
    if (!variant.content) {
      const text = ts.isLiteralTypeNode(member) ? member.getText() : "";
      if (text !== JSON.stringify(variant.name)) {
        problems.push(`${where}: types.ts has ${member.getText()} where the table has ${JSON.stringify(variant.name)}`);
      }
      return;
    }
    const props = ts.isTypeLiteralNode(member) ? properties(ts, member.members) : [];
    if (props.length !== 1 || props[0].name !== variant.name) {
      problems.push(`${where}: types.ts should give { ${variant.name}: ... }, it has ${member.getText()}`);
      return;
    }
    compareType(where, variant.content, props[0].type, props[0].node, records, declared, problems);
  });
}

// ---- Every table declared under core/ is in the dump.

function checkDumpCoversCore(tables, coreDir, problems) {
  const dumped = new Set([...tables.records.map((record) => record.name), ...tables.enums.map((e) => e.name)]);
  const hook = /\b(?:record|enum)_table\(std::type_identity<(?:[A-Za-z_][A-Za-z0-9_]*::)*([A-Za-z_][A-Za-z0-9_]*)>\)/g;
  for (const file of sourceFiles(coreDir)) {
    const text = fs.readFileSync(file, "utf8");
    for (const match of text.matchAll(hook)) {
      // record.h's own header comment shows an example table.
      if (path.basename(file) === "record.h") continue;
      if (!dumped.has(match[1])) {
        problems.push(`${match[1]}: its table (${path.relative(coreDir, file)}) is missing from record_tables_dump.cpp`);
      }
    }
  }
}

function sourceFiles(folder) {
  const out = [];
  for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (/\.(h|cpp)$/.test(entry.name)) out.push(full);
  }
  return out.sort();
}

try {
  process.exitCode = main(process.argv.slice(2));
} catch (error) {
  process.stderr.write(`check_frontend_types: ${error.message}\n`);
  process.exitCode = 1;
}
