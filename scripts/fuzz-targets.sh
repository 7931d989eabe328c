# What each of kestil's parser fuzz targets starts from and how it is run, for
# scripts/test.d/30-fuzz.sh and scripts/fuzz-long (sourced by both).

# The seed folders of target $1 in the fuzz tree $2.
fuzz_seeds() {
  case $1 in
    png|params) echo "tests/fuzz/corpus-$1" ;;
    pe|elf|res) echo "$2/fuzz-seeds/$1" ;;
  esac
}

# libFuzzer options of target $1: its dictionary, its inputs' largest size and its limits.
fuzz_options() {
  local common="-timeout=30 -rss_limit_mb=2048"
  case $1 in
    png) echo "$common -dict=tests/fuzz/png.dict -max_len=4096" ;;
    params) echo "$common -dict=tests/fuzz/params.dict -max_len=2048" ;;
    pe|elf|res) echo "$common -dict=tests/fuzz/resources.dict -max_len=65536" ;;
  esac
}
