"""The environment of a headless program under a HOME of its own."""
import os


def program_env(home, **extra):
    """PATH, HOME and the XDG folders under `home` (created), a serve host on
    a free loopback port, and update checks that never leave the machine;
    `extra` adds or replaces variables."""
    for d in ("run", "tmp"):
        os.makedirs(os.path.join(home, d), mode=0o700, exist_ok=True)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "TMPDIR": os.path.join(home, "tmp"),
        "LUMENHOLD_SERVE": "127.0.0.1:0",
        "LUMENHOLD_DOWNLOAD_PAGE_URL": "http://127.0.0.1:9",
        "LUMENHOLD_UPDATE_FEED_URL": "http://127.0.0.1:9/latest.json",
    }
    env.update(extra)
    return env
