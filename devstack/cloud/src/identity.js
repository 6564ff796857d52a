'use strict';
// The identity provider as the service sees it: ID tokens verified by firebase-admin against the
// Auth emulator, plus the emulator-only calls the test routes need.

const admin = require('firebase-admin/app');
const { getAuth } = require('firebase-admin/auth');
const crypto = require('node:crypto');

class Identity {
  constructor({ emulatorHost, projectId }) {
    if (!emulatorHost) {
      // Emulator mode accepts unsigned tokens; this service must never verify against anything else.
      throw new Error('FIREBASE_AUTH_EMULATOR_HOST is required: the reference service only trusts the Auth emulator');
    }
    process.env.FIREBASE_AUTH_EMULATOR_HOST = emulatorHost;
    this.emulatorHost = emulatorHost;
    this.projectId = projectId;
    const name = `vellumix-${crypto.randomBytes(6).toString('hex')}`;
    this.app = admin.initializeApp({ projectId }, name);
    this.auth = getAuth(this.app);
  }

  // Resolves to the current user record, or throws with `code` for an invalid, revoked or disabled token.
  async verify(idToken) {
    const decoded = await this.auth.verifyIdToken(idToken, true);
    return this.auth.getUser(decoded.uid);
  }

  async userByEmail(email) {
    try {
      return await this.auth.getUserByEmail(email);
    } catch (error) {
      if (error.code === 'auth/user-not-found' || error.code === 'auth/invalid-email') return null;
      throw error;
    }
  }

  async passwordResetLink(email) {
    return this.auth.generatePasswordResetLink(email);
  }

  async verificationLink(email) {
    return this.auth.generateEmailVerificationLink(email);
  }

  async wipeUsers() {
    const url = `http://${this.emulatorHost}/emulator/v1/projects/${this.projectId}/accounts`;
    const response = await fetch(url, { method: 'DELETE' });
    if (!response.ok) throw new Error(`emulator refused to wipe users (${response.status})`);
  }

  async close() {
    await admin.deleteApp(this.app);
  }
}

module.exports = { Identity };
