# Sourced by the scripts that drive the real program: an account made directly at the Auth emulator, as if
# registered on another device. Needs FIREBASE_AUTH_EMULATOR_HOST from the dev stack's env file.
create_emulator_account() {
    local email=$1 password=$2
    curl -sf -X POST -H 'Content-Type: application/json' \
        -d "{\"email\":\"$email\",\"password\":\"$password\",\"returnSecureToken\":true}" \
        "http://$FIREBASE_AUTH_EMULATOR_HOST/identitytoolkit.googleapis.com/v1/accounts:signUp?key=demo-key" >/dev/null
}
