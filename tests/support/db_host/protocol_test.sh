#!/usr/bin/env bash
# Runs db_host over a fresh file with a fixed conversation and compares every answer line,
# so that the protocol the web UI's tests rely on cannot drift unnoticed.
set -euo pipefail
host="$1"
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
{"id":9,"error":"Command import_archive not found"}
{"id":10,"ok":[{"n":1}]}
JSON
)

actual=$(printf '%s\n' "$requests" | "$host" "$dir/host.sqlite3")
if [ "$actual" != "$expected" ]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi

# What the shell refuses to read, the host refuses too, and it answers the next line: a
# statement nested 100,000 levels deep, and a line with a NUL followed by more bytes.
deep="$(head -c 100000 /dev/zero | tr '\0' '[')$(head -c 100000 /dev/zero | tr '\0' ']')"
hostile=$(
  {
    printf '{"id":1,"command":"db_query","args":{"statement":%s}}\n' "$deep"
    printf '{"id":2,"command":"db_query","args":{"statement":["SELECT 1 AS one",[]]}}\0{}\n'
    printf '{"id":3,"command":"db_query","args":{"statement":["SELECT 1 AS one",[]]}}\n'
  } | "$host" "$dir/hostile.sqlite3"
)
expected_hostile='{"id":null,"error":"request is not a JSON object"}
{"id":null,"error":"request is not a JSON object"}
{"id":3,"ok":[{"one":1}]}'
[ "$hostile" = "$expected_hostile" ] || { echo "hostile lines: $hostile" | cut -c1-300; exit 1; }

# An answer larger than the memory the host may use ends that request with the failure
# text; the next one is answered from the same connection.
starved=$(
  ulimit -v 262144
  printf '%s\n' \
    '{"id":1,"command":"db_query","args":{"statement":["WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1024) SELECT hex(zeroblob(524288)) AS s FROM n",[]]}}' \
    '{"id":2,"command":"db_query","args":{"statement":["SELECT 1 AS one",[]]}}' |
    "$host" "$dir/starved.sqlite3"
)
expected_starved='{"id":1,"error":"Local database operation failed. Check available disk space and restart the app; your source data has not been overwritten."}
{"id":2,"ok":[{"one":1}]}'
[ "$starved" = "$expected_starved" ] || { echo "starved lines: $starved" | cut -c1-300; exit 1; }

# A file that cannot be opened answers one fatal line and exit code 1.
sqlite3 "$dir/newer.sqlite3" "PRAGMA user_version=3;"
set +e
fatal=$("$host" "$dir/newer.sqlite3" </dev/null)
code=$?
set -e
[ "$code" -eq 1 ] || { echo "exit code $code"; exit 1; }
[ "$fatal" = '{"fatal":"Query is not read-only"}' ] || { echo "fatal line: $fatal"; exit 1; }
