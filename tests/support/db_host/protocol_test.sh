#!/usr/bin/env bash
# Runs db_host over a fresh file with a fixed conversation and compares every answer line,
# so that the protocol the web UI's tests rely on cannot drift unnoticed.
set -euo pipefail
host="$1"
sample_archive="$2"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT

requests=$(cat <<'JSON'
{"id":1,"command":"db_query","args":{"statement":{"sql":"SELECT 1 AS a, 2.5 AS b, NULL AS c, 'x' AS d","params":[]}}}
{"id":2,"command":"db_transaction","args":{"statements":[{"sql":"INSERT INTO estates (id,name,created_at,updated_at) VALUES (?,?,?,?)","params":["e1","One","t","t"]},["INSERT INTO estates (id,name,created_at,updated_at) VALUES (?,?,?,?) ON CONFLICT DO NOTHING",["e1","One","t","t"]]]}}
{"id":3,"command":"db_query","args":{"statement":["SELECT id, name FROM estates WHERE id = ?",["e1"]]}}
{"id":"s","command":"db_query","args":{"statement":{"sql":"SELECT ? AS big, ? AS real","params":[9007199254740993,1.0]}}}
{"id":5,"command":"db_query","args":{}}
{"id":6,"command":"db_transaction","args":{"statements":{"sql":"SELECT 1","params":[]}}}
{"id":7,"command":"db_query","args":{"statement":{"params":[]}}}
{"id":8,"command":"db_query","args":{"statement":{"sql":"DELETE FROM estates","params":[]}}}
{"id":9,"command":"import_archive","args":{}}

{"id":10,"command":"db_query","args":{"statement":["SELECT count(*) AS n FROM estates",[]]}}
{"id":11,"command":"cancel_archive","args":{}}
{"id":12,"command":"import_archive","args":{"caseId":"e1","path":"/nonexistent/archive.pst"}}
JSON
)

expected=$(cat <<'JSON'
{"id":1,"ok":[{"a":1,"b":2.5,"c":null,"d":"x"}]}
{"id":2,"ok":[1,0]}
{"id":3,"ok":[{"id":"e1","name":"One"}]}
{"id":"s","ok":[{"big":9007199254740993,"real":1.0}]}
{"id":5,"error":"invalid args `statement` for command `db_query`: command db_query missing required key statement"}
{"id":6,"error":"invalid args `statements` for command `db_transaction`: invalid type: map, expected a sequence"}
{"id":7,"error":"invalid args `statement` for command `db_query`: missing field `sql`"}
{"id":8,"error":"Local database operation failed. Check available disk space and restart the app; your source data has not been overwritten."}
{"id":9,"error":"invalid args `caseId` for command `import_archive`: command import_archive missing required key caseId"}
{"id":10,"ok":[{"n":1}]}
{"id":11,"ok":null}
{"id":12,"error":"Choose one Outlook .pst archive file."}
JSON
)

actual=$(printf '%s\n' "$requests" | "$host" "$dir/host.sqlite3")
if [ "$actual" != "$expected" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi

# A file that cannot be opened answers one fatal line and exit code 1.
sqlite3 "$dir/newer.sqlite3" "PRAGMA user_version=3;"
set +e
fatal=$("$host" "$dir/newer.sqlite3" </dev/null)
code=$?
set -e
[ "$code" -eq 1 ] || { echo "exit code $code"; exit 1; }
[ "$fatal" = '{"fatal":"Query is not read-only"}' ] || { echo "fatal line: $fatal"; exit 1; }

# An import writes each progress event as a line of its own before its answer; the second
# import of the same archive finds only duplicates.
"$sample_archive" "$dir/sample.pst"
import_requests=$(cat <<JSON
{"id":1,"command":"db_transaction","args":{"statements":[["INSERT INTO estates (id,name,created_at,updated_at) VALUES ('c','C','t','t')",[]]]}}
{"id":2,"command":"import_archive","args":{"caseId":"c","path":"$dir/sample.pst"}}
JSON
)
first=$(printf '%s\n' "$import_requests" | "$host" "$dir/import.sqlite3")
events=$(printf '%s\n' "$first" | grep -c '^{"event":"archive-progress","payload":{"imported":')
[ "$events" -eq 10 ] || { echo "events: $events"; printf '%s\n' "$first"; exit 1; }
last=$(printf '%s\n' "$first" | tail -n 1)
want='{"id":2,"ok":{"imported":5,"duplicates":0,"failed":0,"skipped":1,"folder":"/Top of Personal Folders/Inbox/Projects","cancelled":false,"errors":[]}}'
[ "$last" = "$want" ] || { echo "answer: $last"; exit 1; }
again=$(printf '%s\n' '{"id":3,"command":"import_archive","args":{"caseId":"c","path":"'"$dir/sample.pst"'"}}' |
  "$host" "$dir/import.sqlite3" | tail -n 1)
case "$again" in
  '{"id":3,"ok":{"imported":0,"duplicates":5,'*) ;;
  *) echo "second import: $again"; exit 1 ;;
esac
