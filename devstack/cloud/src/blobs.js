'use strict';
// Blob storage through Azurite: the container, short-lived SAS URLs for the client, and the few
// direct operations the service itself needs (size after upload, reading for the fault proxy, wipe).

const {
  BlobServiceClient,
  StorageSharedKeyCredential,
  BlobSASPermissions,
  SASProtocol,
  generateBlobSASQueryParameters,
} = require('@azure/storage-blob');

// Clock skew between the service and whoever uses the URL must not make a fresh URL unusable.
const START_SKEW_MS = 5 * 60 * 1000;

class Blobs {
  // publicBlobUrl is where clients reach the blob store when that is not where the service reaches it
  // (a link emulator in front of Azurite); the URLs handed out name it, the service's own calls do not.
  constructor({ blobUrl, publicBlobUrl, accountName, accountKey, container }) {
    this.accountUrl = blobUrl.replace(/\/+$/, '');
    this.publicAccountUrl = (publicBlobUrl || blobUrl).replace(/\/+$/, '');
    this.credential = new StorageSharedKeyCredential(accountName, accountKey);
    // A few quick retries: Node's agent now and then reuses a keep-alive connection that Azurite has just
    // closed, which fails the request with ECONNRESET although Azurite is fine.
    this.service = new BlobServiceClient(this.accountUrl, this.credential, {
      retryOptions: { maxTries: 3, retryDelayInMs: 20, maxRetryDelayInMs: 200 },
    });
    this.containerName = container;
    this.container = this.service.getContainerClient(container);
  }

  async ensureContainer() {
    await this.container.createIfNotExists();
  }

  sasUrl(blobPath, permissions, ttlSeconds, accountUrl = this.publicAccountUrl) {
    const now = Date.now();
    const query = generateBlobSASQueryParameters(
      {
        containerName: this.containerName,
        blobName: blobPath,
        permissions: BlobSASPermissions.parse(permissions),
        startsOn: new Date(now - START_SKEW_MS),
        expiresOn: new Date(now + ttlSeconds * 1000),
        protocol: SASProtocol.HttpsAndHttp,
      },
      this.credential,
    ).toString();
    const encodedPath = blobPath.split('/').map(encodeURIComponent).join('/');
    return `${accountUrl}/${this.containerName}/${encodedPath}?${query}`;
  }

  uploadUrl(blobPath, ttlSeconds) {
    return this.sasUrl(blobPath, 'cw', ttlSeconds);
  }

  // For the service's own forwarding, which talks to Azurite itself.
  directUploadUrl(blobPath, ttlSeconds) {
    return this.sasUrl(blobPath, 'cw', ttlSeconds, this.accountUrl);
  }

  downloadUrl(blobPath, ttlSeconds) {
    return this.sasUrl(blobPath, 'r', ttlSeconds);
  }

  // Size of the stored blob, or null when nothing was uploaded.
  async size(blobPath) {
    try {
      const properties = await this.container.getBlockBlobClient(blobPath).getProperties();
      return Number(properties.contentLength ?? 0);
    } catch (error) {
      if (error.statusCode === 404) return null;
      throw error;
    }
  }

  async read(blobPath) {
    return this.container.getBlockBlobClient(blobPath).downloadToBuffer();
  }

  async wipe() {
    for await (const blob of this.container.listBlobsFlat()) {
      await this.container.deleteBlob(blob.name).catch(() => {});
    }
  }
}

module.exports = { Blobs };
