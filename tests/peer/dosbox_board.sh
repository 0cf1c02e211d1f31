# Sourced by peer_round.sh and lease_trials.sh: DOSBox started headless, no
# sound, as fast as it goes, on a board directory mounted as C:, running one
# batch file of that directory and exiting. Its own configuration only: HOME
# is the scratch directory, so that no user's dosbox.conf is read.
# start_dosbox SCRATCH BOARD BATCH [WRAPPER...]: sets dosbox_pid; a wrapper
# (strace, say) runs DOSBox under it.
start_dosbox() {
  local scratch=$1 board=$2 batch=$3
  shift 3
  cat > "$scratch/dosbox.conf" <<CONF
[sdl]
output=surface
[cpu]
core=auto
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
disney=false
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[serial]
serial1=disabled
serial2=disabled
[autoexec]
mount c "$board"
c:
call $batch
exit
CONF
  HOME=$scratch SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    "$@" dosbox -conf "$scratch/dosbox.conf" -noconsole > "$scratch/dosbox.out" 2>&1 &
  dosbox_pid=$!
}
