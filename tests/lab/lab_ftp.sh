#!/usr/bin/env bash
# vsftpd over both families: the deployment account logs in and a wrong
# password does not, the greeting is one plain line, the download files have
# their sizes, parallel uploads of one name do not wait for each other and
# land on the size-capped upload tmpfs, and a download on the line shaped to
# 100 Mbit/s moves the payload that rate leaves after the headers.
. "$(dirname "$0")/lib.sh"
# shellcheck disable=SC1091
. "$(dirname "$0")/../../config/deployment.env"
export LAB_FTP_USER=$FTP_USER LAB_FTP_PASSWORD=$FTP_PASSWORD
probe="$(cd "$(dirname "$0")" && pwd)/lab_ftp.py"
ftp() { in_sub "$PY" "$probe" "$@"; }
upload_dir=$("$LAB" path upload)
trap '"$LAB" set --reset; rm -f "$upload_dir"/*' EXIT

for fam in 4 6; do
  expect "IPv$fam greeting" "220 ready" "$(ftp greeting "$FTP_HOST" $fam)"
  expect "IPv$fam wrong password refused" 530 "$(ftp login-bad "$FTP_HOST" $fam)"
  expect "IPv$fam size of test_2048m.zip" 2147483648 "$(ftp size "$FTP_HOST" $fam test_2048m.zip)"
  expect "IPv$fam size of test_8192m.zip" 8589934592 "$(ftp size "$FTP_HOST" $fam test_8192m.zip)"
  expect "IPv$fam parallel uploads of one name" ok "$(ftp parallel-upload "$FTP_HOST" $fam)"
  expect "IPv$fam upload landed in the upload folder" 1048576 "$(stat -c %s "$upload_dir/test_8192m.zip" 2>/dev/null)"
  rm -f "$upload_dir"/*
done
expect "the upload folder is a tmpfs" tmpfs "$(stat -f -c %T "$upload_dir")"
check "the upload tmpfs is capped at 1 GiB" test "$(df -B1 --output=size "$upload_dir" | tail -1)" -eq 1073741824

# The account's password is nowhere in the clear: not in the lab's files, its
# logs, nor the provider's overlay of /etc.
check "the FTP password is stored nowhere in the clear" \
  bash -c '! grep -rqsF -- "$1" "$2" "$3"' _ "$FTP_PASSWORD" "$(dirname "$upload_dir")/.." "/etc/netns/$LAB_NS_PROV"

# Payload left by 100 Mbit/s: a 1514-byte frame (Ethernet header + 1500 MTU)
# carries 1500 - IP header - 20 TCP - 12 timestamp option bytes. A busy
# machine can starve the sender for a moment, so the best of three tries
# counts; a line shaped wrongly misses in all three.
"$LAB" set --rate 100
for fam in 4 6; do
  [ $fam = 4 ] && iphdr=20 || iphdr=40
  want=$(awk -v h=$iphdr 'BEGIN { printf "%.2f", 100 * (1500 - h - 32) / 1514 }')
  tries=""
  for try in 1 2 3; do
    got=$(ftp rate "$FTP_HOST" $fam test_2048m.zip 1 5)
    tries="$tries ${got:-none}"
    awk -v g="$got" -v w="$want" 'BEGIN { exit !(g != "" && g >= w * 0.99 && g <= w * 1.01) }' && break
  done
  check "IPv$fam download at 100 Mbit/s: payload Mbit/s${tries}, want $want within 1 %" \
    awk -v g="$got" -v w="$want" 'BEGIN { exit !(g != "" && g >= w * 0.99 && g <= w * 1.01) }'
done
finish
