# Sourced by the test scripts: each step says what it does, a failure says in
# which step it came, and the end lists how long each step took.
current=""
step_began=$SECONDS
step_times=()

# Ends the step under way, if any, noting its time.
end_step() {
    [ -n "$current" ] && step_times+=("$((SECONDS - step_began))|$current")
    current=""
}

step() {
    end_step
    current="$*"
    step_began=$SECONDS
    printf '\n==== %s\n' "$*"
}

# The EXIT trap: the failed step, then the time of each step.
steps_ended() {
    local status=$?
    local failed_step="$current"
    # What the sourcing script must stop before it ends (work beside it).
    if declare -F before_steps_end >/dev/null; then before_steps_end; fi
    end_step
    printf '\n==== Time each step took (%s)\n' "${steps_title:-steps}"
    local t
    for t in "${step_times[@]}"; do
        printf '%5d:%02d  %s\n' "$((${t%%|*} / 60))" "$((${t%%|*} % 60))" "${t#*|}"
    done
    printf '%5d:%02d  in all\n' "$((SECONDS / 60))" "$((SECONDS % 60))"
    [ "$status" -eq 0 ] || printf '\n==== FAILED (exit status %s) in: %s\n' "$status" "$failed_step" >&2
    return "$status"
}
trap steps_ended EXIT
