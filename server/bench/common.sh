# Shared by the benchmark scripts: the cached data set of generated players and the load line.
#   source "$here/common.sh"   (with $build and $players set) gives $server, $dir, $seconds, $db and load()
server="$build/server/mirrorhop-server"
dir="${MIRRORHOP_BENCH_DIR:-/tmp/mirrorhop-bench}"
seconds="${MIRRORHOP_BENCH_SECONDS:-10}"
mkdir -p "$dir"
db="$dir/players-$players.db"
if [ ! -f "$db" ]; then
    "$server" --db "$db.tmp" --generate-players "$players" --countries 198 --seed 1
    mv "$db.tmp" "$db"
fi
load() { echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"; }
