#!/usr/bin/env bash
# The main job, start to end on a fresh machine: installs what Korvex needs, builds it, starts a
# throwaway PostgreSQL server with a small product schema at version 1.0.0.4, packs the sample
# patch of examples/ into an installer, installs it unattended with -execute, and prints the
# outcome, the version now recorded and the entries of the run log archive. Everything it started
# is stopped and removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
scripts/install-deps.sh

echo "== building"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_TESTS=OFF -DKORVEX_BENCH=OFF \
  >/dev/null
cmake --build build/demo -j "$(nproc)" >/dev/null
korvex=build/demo/src/app/korvex
pack=build/demo/src/app/korvex-pack

work=$(mktemp -d /tmp/korvex-demo-XXXXXX)
chmod 755 "$work"
cluster="$work/cluster"
cleanup() {
  tests/support/pg_cluster.sh stop "$cluster" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting a throwaway PostgreSQL server"
tests/support/pg_cluster.sh start "$cluster" >/dev/null
# shellcheck disable=SC1091
source "$cluster/env"
export PGHOST PGPORT
admin() { psql -X -q -v ON_ERROR_STOP=1 -U postgres -d "${1:-postgres}" "${@:2}"; }
admin postgres -c "create role demo login password '123456'" -c "create database demo owner demo"
PGPASSWORD=123456 psql -X -q -v ON_ERROR_STOP=1 -U demo -d demo <<'SQL'
create table dict_setting (setting_id varchar(100) primary key, setting_value varchar(4000));
insert into dict_setting values ('PROGRAM_VERSION_ORVA', '1.0.0.4');
SQL
# The product's report tables and report package, which report archives load into.
PGPASSWORD=123456 psql -X -q -v ON_ERROR_STOP=1 -U demo -d demo -f examples/reports/report_schema.sql
echo "product schema \"demo\" is at version 1.0.0.4"

echo "== packing the sample patch"
staged="$work/sample-patch"
cp -r examples/sample-patch "$staged"
cc -shared -fPIC -o "$staged/UPD1.0.0.6/020_check_customers.dll" examples/libraries/check_customers.c \
  -I"$(pg_config --includedir)" -lpq
(cd examples/blob/030_customer_logo && zip -q -r "$staged/UPD1.0.0.6/030_customer_logo.bfb" .)
(cd examples/reports/040_sales_reports && zip -q -r "$staged/UPD1.0.0.6/040_sales_reports.rbz" .)
installer="$work/demo-installer"
"$pack" --patch "$staged" --params examples/sample-params.ini --output "$installer" \
  --product-name "Демонстраційний продукт" --file-version 1.0.0.6 --company-name "Korvex"

echo "== $(basename "$installer") -help"
"$installer" -help </dev/null
echo "== $(basename "$installer") -extract"
"$installer" -extract "$work/patch.pdt"
echo

# The installer looks for the server installation in the registry file.
export KORVEX_REGISTRY="$work/registry.ini"
printf '[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=%s\n' "$cluster" >"$KORVEX_REGISTRY"

echo "== $(basename "$installer") -execute run-log.zip"
status=0
PGDATABASE=demo "$installer" -execute "$work/run-log.zip" </dev/null || status=$?
echo
echo "== outcome"
if [ "$status" -eq 0 ]; then echo "exit status 0: the patch was installed"; else
  echo "exit status $status: the patch run failed"; fi
echo "version now recorded: $(PGPASSWORD=123456 psql -X -A -t -U demo -d demo \
  -c "select setting_value from dict_setting where setting_id = 'PROGRAM_VERSION_ORVA'")"
echo "what the patch brought: $(PGPASSWORD=123456 psql -X -A -t -U demo -d demo -c "select \
  format('%s customers, %s orders, a logo of %s bytes, note \"%s\", report \"%s\"', \
    (select count(*) from customer), (select count(*) from orders), \
    (select length(logo) from customer where customer_id = 1), \
    (select btrim(note, E' \\n') from customer where customer_id = 1), \
    (select title from rm_dfm where dfm_id = 'SALES'))" 2>/dev/null || echo "nothing")"
if [ -f "$work/run-log.zip" ]; then
  cp "$work/run-log.zip" build/demo/run-log.zip
  echo "run log archive: $top/build/demo/run-log.zip, entries:"
  unzip -Z1 build/demo/run-log.zip | sed 's/^/  /'
fi
exit "$status"
