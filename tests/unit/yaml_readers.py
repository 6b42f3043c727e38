#!/usr/bin/env python3
"""Reads YAML written by qrn's writers with other YAML readers and checks that
every text reads back as the same text (not a number, boolean, null, date or
anything else, and not refused).

Usage: yaml_readers.py DIR READERS

DIR holds, as written by the unit test YamlReaders.OtherReadersReadEveryTextBack:
  texts.jsonl   one JSON string per line: the texts, in order
  answer.yaml   the answer rendering of [{t0: t0}, {t1: t1}, ...]
  config.yaml   the configuration file with a profile named t whose username
                is t, for every non-empty t
  items.jsonl   per text, {"text": ..., "answer": ..., "config": ...}: the
                same two documents for that text alone (config empty for the
                empty text); PyYAML reads them to find the culprits when it
                refuses a whole document, the other readers read only these

READERS is a comma-separated list of: pyyaml (its Python and its libyaml
loader), js-yaml (node), ruby (Psych), go (gopkg.in/yaml.v3). A reader that is
not installed is a failure, never a skip. Exit status 0 when every reader read
every text back, 1 otherwise.
"""
import json
import os
import subprocess
import sys
import tempfile


def load_texts(d):
    with open(os.path.join(d, "texts.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def load_items(d):
    with open(os.path.join(d, "items.jsonl"), encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def read(d, name):
    with open(os.path.join(d, name), encoding="utf-8") as f:
        return f.read()


def show(t):
    return json.dumps(t, ensure_ascii=True)[:120]


# ---- PyYAML ------------------------------------------------------------------


def pyyaml_check(d, texts, items):
    import yaml  # a missing PyYAML fails the check

    problems = []
    for loader_name in ("SafeLoader", "CSafeLoader"):
        loader = getattr(yaml, loader_name, None)
        if loader is None:
            problems.append(f"pyyaml: yaml.{loader_name} is missing (PyYAML without libyaml)")
            continue
        for kind in ("answer", "config"):
            try:
                doc = yaml.load(read(d, kind + ".yaml"), Loader=loader)
            except Exception:
                # Check every text in a document of its own.
                for t, item in zip(texts, items):
                    if not item[kind]:
                        continue
                    try:
                        one = yaml.load(item[kind], Loader=loader)
                    except Exception as e:
                        problems.append(f"pyyaml {loader_name} {kind}: {show(t)} refused: {str(e).splitlines()[0]}")
                        continue
                    problems += compare(f"pyyaml {loader_name}", kind, one, [t])
                continue
            problems += compare(f"pyyaml {loader_name}", kind, doc, texts)
    return problems


def compare(reader, kind, doc, texts):
    problems = []
    if kind == "answer":
        for i, t in enumerate(texts):
            got = doc[i] if isinstance(doc, list) and i < len(doc) else None
            if not isinstance(got, dict) or len(got) != 1:
                problems.append(f"{reader} answer: {show(t)} read as {got!r}"[:200])
                continue
            (k, v), = got.items()
            if type(k) is not str or k != t:
                problems.append(f"{reader} answer: name {show(t)} read as {type(k).__name__} {k!r}"[:200])
            if type(v) is not str or v != t:
                problems.append(f"{reader} answer: value {show(t)} read as {type(v).__name__} {v!r}"[:200])
    else:
        profiles = doc.get("profiles") if isinstance(doc, dict) else None
        if not isinstance(profiles, dict):
            return [f"{reader} config: no profiles mapping"]
        for t in texts:
            if t == "":
                continue
            p = profiles.get(t)
            if not isinstance(p, dict):
                problems.append(f"{reader} config: profile {show(t)} missing")
            elif type(p.get("username")) is not str or p.get("username") != t:
                u = p.get("username")
                problems.append(f"{reader} config: username {show(t)} read as {type(u).__name__} {u!r}"[:200])
        if len(profiles) != len([t for t in texts if t != ""]):
            problems.append(f"{reader} config: {len(profiles)} profiles read")
    return problems


# ---- readers in other languages: each prints a JSON list of problems -----------

JS = r"""
const fs = require('fs'), yaml = require('js-yaml');
const dir = process.argv[process.argv.length - 1];
const items = fs.readFileSync(dir + '/items.jsonl', 'utf8').split('\n').filter(l => l).map(JSON.parse);
const problems = [];
const say = (what, t, v) => problems.push('js-yaml ' + what + ' ' + JSON.stringify(t).slice(0, 120) + ' read as ' + typeof v + ' ' + String(v).slice(0, 80));
// Object keys are always strings in JavaScript: only values tell the type.
for (const {text: t, answer, config} of items) {
  try {
    const m = yaml.load(answer)[0], k = Object.keys(m)[0], v = m[k];
    if (k !== t) say('answer: name', t, k);
    if (typeof v !== 'string' || v !== t) say('answer: value', t, v);
  } catch (e) { say('answer: refused', t, e.message.split('\n')[0]); }
  if (!config) continue;
  try {
    const p = yaml.load(config).profiles[t], u = p && p.username;
    if (typeof u !== 'string' || u !== t) say('config: username', t, u);
  } catch (e) { say('config: refused', t, e.message.split('\n')[0]); }
}
console.log(JSON.stringify(problems));
"""

RUBY = r"""
require 'json'; require 'yaml'; require 'date'
items = File.readlines(ARGV[0] + '/items.jsonl', encoding: 'UTF-8').map { |l| JSON.parse(l) }
problems = []
say = ->(what, t, v) { problems << "ruby #{what} #{t.to_json[0, 120]} read as #{v.class} #{v.inspect[0, 80]}" }
# unsafe_load resolves every type Psych knows (its safe load refuses some of
# them, which a text must not be either).
items.each do |item|
  t = item['text']
  begin
    k, v = YAML.unsafe_load(item['answer'])[0].first
    say.('answer: name', t, k) unless k.is_a?(String) && k == t
    say.('answer: value', t, v) unless v.is_a?(String) && v == t
  rescue => e
    say.('answer: refused', t, e.message.lines.first)
  end
  # Psych merges a "<<" name even in quotes when its value is a mapping (only
  # an explicit !!str tag would stop it); the writers use no tags.
  next if item['config'].empty? || t == '<<'
  begin
    p = YAML.unsafe_load(item['config'])['profiles']
    say.('config: name', t, p.keys.first) unless p.keys.first.is_a?(String) && p.keys.first == t
    u = p.values.first.is_a?(Hash) ? p.values.first['username'] : nil
    say.('config: username', t, u) unless u.is_a?(String) && u == t
  rescue => e
    say.('config: refused', t, e.message.lines.first)
  end
end
puts problems.to_json
"""

GO = r"""
package main

import (
	"bufio"
	"encoding/json"
	"fmt"
	"os"

	"gopkg.in/yaml.v3"
)

var problems = []string{}

func say(what, t, got string) {
	b, _ := json.Marshal(t)
	if len(b) > 120 {
		b = b[:120]
	}
	problems = append(problems, fmt.Sprintf("go %s %s read as %s", what, b, got))
}

// The tag the reader resolves a plain scalar to is what a program sees.
func check(n *yaml.Node, t, what string) {
	if n.Kind != yaml.ScalarNode || n.ShortTag() != "!!str" || n.Value != t {
		say(what, t, fmt.Sprintf("%s %q", n.ShortTag(), n.Value))
	}
}

func main() {
	f, _ := os.Open(os.Args[1] + "/items.jsonl")
	sc := bufio.NewScanner(f)
	sc.Buffer(make([]byte, 1<<20), 1<<26)
	for sc.Scan() {
		var item struct{ Text, Answer, Config string }
		json.Unmarshal(sc.Bytes(), &item)
		t := item.Text
		var doc yaml.Node
		if err := yaml.Unmarshal([]byte(item.Answer), &doc); err != nil {
			say("answer: refused", t, err.Error())
		} else {
			m := doc.Content[0].Content[0]
			check(m.Content[0], t, "answer: name")
			check(m.Content[1], t, "answer: value")
		}
		if item.Config == "" {
			continue
		}
		var cfg yaml.Node
		if err := yaml.Unmarshal([]byte(item.Config), &cfg); err != nil {
			say("config: refused", t, err.Error())
			continue
		}
		profiles := cfg.Content[0].Content[1]
		check(profiles.Content[0], t, "config: name")
		p := profiles.Content[1]
		for m := 0; m+1 < len(p.Content); m += 2 {
			if p.Content[m].Value == "username" {
				check(p.Content[m+1], t, "config: username")
			}
		}
	}
	out, _ := json.Marshal(problems)
	fmt.Println(string(out))
}
"""


def external(name, cmd, env=None):
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=600)
    except FileNotFoundError as e:
        return [f"{name}: not installed ({e})"]
    if r.returncode != 0:
        return [f"{name}: failed: {r.stderr.strip()[:2000]}"]
    return json.loads(r.stdout.strip().splitlines()[-1])


def js_check(d):
    env = dict(os.environ, NODE_PATH="/usr/share/nodejs:" + os.environ.get("NODE_PATH", ""))
    return external("js-yaml", ["node", "-e", JS, d], env)


def ruby_check(d):
    return external("ruby", ["ruby", "-e", RUBY, d])


def go_check(d):
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "main.go")
        with open(src, "w") as f:
            f.write(GO)
        env = dict(os.environ, GO111MODULE="off", GOPATH="/usr/share/gocode", GOCACHE=os.path.join(tmp, "cache"))
        return external("go", ["go", "run", src, d], env)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    d, readers = sys.argv[1], [r for r in sys.argv[2].split(",") if r]
    texts, items = load_texts(d), load_items(d)
    checks = {
        "pyyaml": lambda: pyyaml_check(d, texts, items),
        "js-yaml": lambda: js_check(d),
        "ruby": lambda: ruby_check(d),
        "go": lambda: go_check(d),
    }
    problems = []
    for r in readers:
        if r not in checks:
            problems.append(f"unknown reader {r}")
            continue
        problems += checks[r]()
    for p in problems:
        print(p)
    print(f"{len(texts)} texts, readers {','.join(readers)}: {len(problems)} problems")
    return 1 if problems or not readers else 0


if __name__ == "__main__":
    sys.exit(main())
