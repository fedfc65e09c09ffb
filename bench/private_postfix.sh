#!/usr/bin/env bash
# Postfix for the benches, sourced from the repository's root.

# What a bench against Postfix needs: the packages, Postfix, and the bench's programs (the
# build targets given) built for speed in build-bench/.
prepare_postfix_bench() {  # TARGET...
  scripts/install-packages.sh
  install_postfix
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
  cmake --build build-bench --target "$@" >/dev/null
}

# A fresh folder for the run in $work, which the postfix user can reach (its queue is
# there), removed when the script ends; the inner shell a bench execs has its own clean-up.
make_work_folder() {
  work=$(mktemp -d)
  chmod 755 "$work"
  trap 'rm -rf "$work"' EXIT
}

# Installs Postfix (its relay, smtp-sink and smtp-source) where it is missing, with no
# system mail service configured.
install_postfix() {
  command -v postfix >/dev/null && command -v smtp-sink >/dev/null && return
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends postfix >/dev/null
}

# A private Postfix instance in "$work/pf": smtpd on 127.0.0.1:SMTPD_PORT, mail for
# bench.example relayed to 127.0.0.1:RELAY_PORT, logging to "$work/pf/maillog", started and
# stopped with `postfix -c "$work/pf/etc"`.
# Further main.cf lines come on standard input.
#   write_private_postfix SMTPD_PORT RELAY_PORT <<< "smtpd_tls_security_level = none"
write_private_postfix() {
  mkdir -p "$work/pf/etc" "$work/pf/queue" "$work/pf/data"
  chown postfix "$work/pf/data"
  sed -e "s/^smtp\( \+\)inet\( \+\)n\( \+\)-\( \+\)y/127.0.0.1:$1 inet n - n/" \
      -e 's/^\(\S\+\s\+\S\+\s\+\S\+\s\+\S\+\s\+\)y\(\s\)/\1n\2/' /etc/postfix/master.cf > "$work/pf/etc/master.cf"
  {
    cat <<CONF
compatibility_level = 3.6
queue_directory = $work/pf/queue
data_directory = $work/pf/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = relay.bench.example
mydestination =
mynetworks = 127.0.0.0/8
relay_domains = bench.example
relayhost = [127.0.0.1]:$2
maillog_file_prefixes = $work
maillog_file = $work/pf/maillog
CONF
    cat
  } > "$work/pf/etc/main.cf"
}
