# The one Wine set-up of kmov's scripts and tests: the environment, and
# fresh prefixes copied from a template made once. Source it from bash:
#
#   . scripts/wine-env.sh
#   kmov_wine_env [sound]      # quiet Wine; without "sound" the silent sound path
#   kmov_wine_prefix DIR       # a fresh prefix in DIR (made anew); exports WINEPREFIX
#   kmov_wine_unmanaged        # Wine draws its windows' frames itself (no window manager)
#
# The template is made by wineboot (about 11 s) the first time, under a lock
# so that tests starting together make it once, in KMOV_WINE_CACHE (default
# ~/.cache/kmov), one per Wine version. Each prefix is a copy (under a
# second), so no test sees another's leftovers.

# kmov_wine_env [sound]: no debug output, no install prompts for Mono and
# Gecko, a 64-bit prefix. Without "sound" the ALSA and PulseAudio drivers
# are off: wave-out then has no device, the player's silent path. With it,
# winepulse.drv plays to the sound server.
kmov_wine_env() {
    export WINEDEBUG=-all WINEARCH=win64
    if [[ ${1:-} == sound ]]; then
        export WINEDLLOVERRIDES="mscoree,mshtml="
    else
        export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv,winepulse.drv=d"
    fi
}

# kmov_wine_template: prints the path of the ready template prefix, making
# it first when there is none for this Wine version. Returns 1 when
# wineboot fails.
kmov_wine_template() {
    local cache=${KMOV_WINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kmov}
    local template
    template="$cache/wineprefix-$(wine --version | tr -c 'A-Za-z0-9.\n' _)"
    mkdir -p "$cache" || return 1
    (
        flock 9
        if [[ ! -f $template/.kmov-ready ]]; then
            rm -rf "$template"
            export WINEPREFIX=$template WINEDEBUG=-all WINEARCH=win64
            WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
            wineserver -w || exit 1
            [[ -f $template/system.reg ]] || exit 1
            touch "$template/.kmov-ready"
        fi
    ) 9>"$cache/wineprefix.lock" || return 1
    echo "$template"
}

# kmov_wine_prefix DIR: DIR made anew as a copy of the template; exports
# WINEPREFIX=DIR. Returns 1 when the template cannot be made.
kmov_wine_prefix() {
    local dir=$1 template
    template=$(kmov_wine_template) || return 1
    rm -rf "$dir"
    cp -a "$template" "$dir" || return 1
    export WINEPREFIX=$dir
}

# kmov_wine_unmanaged: in WINEPREFIX, Wine draws its windows' captions
# itself and no window manager handles them (no 2 s stall in DestroyWindow
# without a manager). The X window then includes the caption.
kmov_wine_unmanaged() {
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wineserver -w
}
